/*
 * Builds the texts a failure is shown with, from fixed translated sentences and from the
 * exception's own data. Both FailureWithCode and TaskFailureTexts use a dynamic_cast to tell
 * middleware exceptions, which carry a code, from all others. The first appends the code to the
 * text, the second uses it to look up a detail.
 */
#include "TaskOutcome.h"

#include <QCoreApplication>

#include "Terminal/foundation/TerminalException.h"

QString ErrorParagraphs(const QString& headline, const QString& detail)
{
    return "<p>" + headline + "</p><p>" + detail + "</p>";
}

QString TryAgainText()
{
    return QCoreApplication::translate(
        "Velmoro", "Please try the action again.\nIf the error persist please contact your System Administrator.");
}

QString UnknownErrorText()
{
    return QCoreApplication::translate("Velmoro", "Unknown error has occured.") + "\n" + TryAgainText();
}

QString FailureWithCode(const QString& message, const std::exception& failure)
{
    const auto* terminal = dynamic_cast<const Zor::Middleware::Terminal::TerminalException*>(&failure);
    if (terminal == nullptr)
        return message;
    QString text = message;
    // Message "Failed.", detail "No card" and code -13 give "Failed. No card Error code [-13]" in
    // English; an empty detail adds no extra space.
    if (!terminal->GetDetail().empty())
        text += " " + QString::fromStdString(terminal->GetDetail());
    return text + " " + QCoreApplication::translate("Velmoro", "Error code [%1]").arg(terminal->GetCode());
}

TaskOutcome TaskFailureTexts::operator()(const std::exception& failure) const
{
    const auto* terminal = dynamic_cast<const Zor::Middleware::Terminal::TerminalException*>(&failure);
    if (terminal == nullptr)
        return TaskOutcome::Error(ErrorParagraphs(headline, TryAgainText()));
    const int code = terminal->GetCode();
    // Tested before the details, so a code listed in both ends silently.
    if (silentCodes.contains(code))
        return TaskOutcome::Silent();
    const auto detail = details.constFind(code);
    return TaskOutcome::Error(ErrorParagraphs(headline, detail != details.constEnd() ? *detail : UnknownErrorText()));
}
