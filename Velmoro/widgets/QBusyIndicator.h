#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QSpinner;

// A spinner with a text, for the status bar while a task runs.
class QBusyIndicator : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool isBusy READ isBusy WRITE setIsBusy)
    Q_PROPERTY(QString busyText READ busyText WRITE setBusyText)

public:
    explicit QBusyIndicator(QWidget* parent = nullptr);

    bool isBusy() const;
    QString busyText() const;
    QSpinner* spinner() const { return _spinner; }

public slots:
    void setIsBusy(bool isBusy);
    void setBusyText(const QString& busyText);

private:
    QLabel* _label;
    QSpinner* _spinner;
};
