#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <exception>

// What a task reports with TaskFinished: a failure with its text, a success
// with a message, or a silent end (cancelled, or nothing to report).
struct TaskOutcome
{
    bool hasError = false;
    QString errorMessage;
    QString additionalInfo;

    static TaskOutcome Silent() { return {}; }
    static TaskOutcome Information(const QString& text) { return {false, {}, text}; }
    static TaskOutcome Error(const QString& text) { return {true, text, {}}; }
};

// A failure's text as the window shows it: "<p>headline</p><p>detail</p>"
// (a leading "<p>" makes the message box show rich text).
QString ErrorParagraphs(const QString& headline, const QString& detail);
// "Please try the action again." and whom to ask when it keeps failing.
QString TryAgainText();
// "Unknown error has occured." followed by the text above.
QString UnknownErrorText();
// A failure as a box names it in full: the message as given (in the window's
// language), then for a middleware failure its detail and its error code,
// the code's words through the catalogue ("Error code [-1]" in English).
QString FailureWithCode(const QString& message, const std::exception& failure);

// How a task turns an exception into its error text: the task's headline and
// a detail chosen by the error code of a TerminalException (codes without a
// detail of their own get UnknownErrorText, other exceptions TryAgainText);
// the codes in silentCodes end the task without a message.
struct TaskFailureTexts
{
    QString headline;
    QHash<int, QString> details;
    QSet<int> silentCodes;

    TaskOutcome operator()(const std::exception& failure) const;
};
