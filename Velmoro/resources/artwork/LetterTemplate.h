#pragma once

#include <QImage>
#include <QString>

// Draws the PIN-reset letter's template: one A4 page at 200 dots per inch
// with the issuer's heading and the letter's fixed text, leaving free the
// places where the printed letter puts the action identifier, the card and
// holder data, the new PIN, the date and the office.
class LetterTemplate
{
public:
    // Font files for the letter's text and the image drawn in the heading.
    LetterTemplate(const QString& regularFont, const QString& boldFont, const QString& logo);

    QImage Draw() const;

    static constexpr int PageWidth = 1654;
    static constexpr int PageHeight = 2339;

private:
    QString _family;
    QString _logo;
};
