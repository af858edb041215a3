#pragma once

#include <QChar>
#include <QValidator>

// Accepts hexadecimal text, optionally written in pairs of digits with a
// separator between them. The user never types the separator: a typed one at
// the end is dropped, and one is put in when a third digit follows a pair.
class QHexValidator : public QValidator
{
    Q_OBJECT

public:
    explicit QHexValidator(QObject* parent = nullptr, QChar separator = QChar());

    QChar separator() const { return _separator; }

    State validate(QString& input, int& pos) const override;

private:
    QChar _separator;
};
