#pragma once

#include <QString>
#include <QWidget>

class QLabel;

// A help icon with a larger text, laid over the card area to tell the user
// what to do next.
class QInfoBox : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)

public:
    explicit QInfoBox(QWidget* parent = nullptr);

    QString text() const;

public slots:
    void setText(const QString& text);

private:
    QLabel* _icon;
    QLabel* _text;
};
