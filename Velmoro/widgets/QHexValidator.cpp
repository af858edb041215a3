/*
 * Checks the whole text against hexadecimal patterns and, when a separator is set, first rewrites
 * the caller's text and cursor position in place. Empty text and a lone last digit are Acceptable
 * too, so acceptance does not promise whole bytes.
 */
#include "QHexValidator.h"

#include <QRegularExpression>

namespace {

bool MatchesWhole(const QString& pattern, const QString& input)
{
    const QRegularExpression expression(QRegularExpression::anchoredPattern(pattern));
    return expression.match(input).hasMatch();
}

} // namespace

QHexValidator::QHexValidator(QObject* parent, QChar separator)
    : QValidator(parent)
    , _separator(separator)
{
}

QValidator::State QHexValidator::validate(QString& input, int& pos) const
{
    if (!_separator.isNull()) {
        // Escaped, so that a separator such as "." stands for itself and not
        // for any character.
        const QString separator = QRegularExpression::escape(QString(_separator));
        if (input.endsWith(_separator))
            input.chop(1);
        if (MatchesWhole("(?:[0-9a-fA-F]{2}" + separator + ")*[0-9a-fA-F]{3}", input)) {
            // With ":" as separator, "ABC" becomes "AB:C" and the cursor moves to the end.
            input.insert(input.size() - 1, _separator);
            pos = static_cast<int>(input.size());
        }
        if (MatchesWhole("(?:[0-9a-fA-F]{2}" + separator + ")*[0-9a-fA-F]{0,2}", input))
            return Acceptable;
    }
    // Digits without separators pass even when one is set.
    if (MatchesWhole("(?:[0-9a-fA-F]{2})*[0-9a-fA-F]{0,2}", input))
        return Acceptable;
    return Invalid;
}
