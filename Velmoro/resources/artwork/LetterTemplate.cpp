/*
 * Renders the letter in one pass: the constructor registers the fonts and keeps the family name,
 * then Draw paints heading, frame, paragraphs and footer onto a fresh image. Coordinates are in a
 * fixed design space that a single painter scale stretches to the page. Short texts and lines go
 * through small helpers sharing one painter, while the paragraphs are laid out as HTML. A font or
 * heading image that cannot be loaded ends in an exception.
 */
#include "LetterTemplate.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QTextDocument>

#include <stdexcept>

namespace {

// The printed letter lays its text blocks out in this space (the A4
// proportion), scaled onto the whole page.
constexpr qreal DesignWidth = 892;
constexpr qreal DesignHeight = 1262;

const QColor Ink(0x20, 0x20, 0x20);
const QColor Accent(0x0e, 0x43, 0x75);
const QColor Rule(0xb8, 0xc4, 0xd0);

QString LoadFamily(const QString& file)
{
    const int id = QFontDatabase::addApplicationFont(file);
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    // addApplicationFont gives -1 for a file it cannot load, and the family list of -1 is empty,
    // so this one check covers both failures.
    if (families.isEmpty())
        throw std::runtime_error("cannot load the font " + file.toStdString());
    return families.first();
}

void DrawParagraphs(QPainter& painter, const QString& family, const QRectF& box, const QString& html)
{
    QTextDocument document;
    QFont font(family);
    font.setPixelSize(13);
    document.setDefaultFont(font);
    document.setDocumentMargin(0);
    document.setTextWidth(box.width());
    // Has to come before setHtml, since a default style sheet applies only to HTML set after it.
    document.setDefaultStyleSheet("p { margin-bottom: 9px; line-height: 125%; }");
    document.setHtml(html);
    painter.save();
    painter.translate(box.topLeft());
    // The clip rectangle is in the document's own coordinates, hence its origin at 0, 0 after the
    // translation; lines below the box's height are cut off.
    document.drawContents(&painter, QRectF(QPointF(0, 0), box.size()));
    painter.restore();
}

} // namespace

LetterTemplate::LetterTemplate(const QString& regularFont, const QString& boldFont, const QString& logo)
    : _family(LoadFamily(regularFont))
    , _logo(logo)
{
    // Only the registration matters here: bold text asks for _family with the bold flag, so both
    // files have to carry the same family name.
    LoadFamily(boldFont);
}

QImage LetterTemplate::Draw() const
{
    QImage page(PageWidth, PageHeight, QImage::Format_RGB32);
    page.fill(Qt::white);
    // 200 dots per inch.
    page.setDotsPerMeterX(7874);
    page.setDotsPerMeterY(7874);

    QPainter painter(&page);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The factors are 1654 / 892 and 2339 / 1262, both about 1.85, so a 26 pixel heading comes out
    // at about 48 pixels.
    painter.scale(PageWidth / DesignWidth, PageHeight / DesignHeight);

    // Heading on the right; the left column down to y 320 takes the action
    // identifier (from y 75), the card and holder data (from y 97, and a
    // long line of them reaches far to the right) and the new PIN (from
    // y 260).
    QSvgRenderer logo(_logo);
    if (!logo.isValid())
        throw std::runtime_error("cannot load the heading image " + _logo.toStdString());
    // The right edge, 790 + 56 = 846, is the margin shared by the long lines and the lower
    // headings; the upper two texts end at 780 to stay clear of the image.
    logo.render(&painter, QRectF(790, 48, 56, 56));

    // Sets font and pen on each call, because rule and the frame leave their own pen on the
    // painter.
    const auto text = [&](const QRectF& box, Qt::Alignment alignment, int pixelSize, bool bold,
                          const QColor& colour, const QString& words) {
        QFont font(_family);
        font.setPixelSize(pixelSize);
        font.setBold(bold);
        painter.setFont(font);
        painter.setPen(colour);
        painter.drawText(box, alignment | Qt::AlignVCenter, words);
    };
    const auto rule = [&](QPointF from, QPointF to) {
        painter.setPen(QPen(Rule, 1));
        painter.drawLine(from, to);
    };

    text(QRectF(420, 50, 360, 30), Qt::AlignRight, 26, true, Accent, "Pravenna");
    text(QRectF(420, 80, 360, 20), Qt::AlignRight, 12, false, Ink,
         QString::fromUtf8("Izdavatelj identifikacijskih kartica · Card issuer"));
    rule(QPointF(560, 116), QPointF(846, 116));
    text(QRectF(420, 140, 426, 30), Qt::AlignRight, 22, true, Accent, QString::fromUtf8("Obavijest o novom PIN-u"));
    text(QRectF(420, 172, 426, 22), Qt::AlignRight, 15, false, Ink, "Notice of a new PIN");

    // A fold mark for a window envelope and a thin frame around the PIN's
    // place, both outside the blocks.
    rule(QPointF(0, 421), QPointF(14, 421));
    QPainterPath pinFrame;
    pinFrame.addRoundedRect(QRectF(22, 248, 231, 58), 6, 6);
    painter.setPen(QPen(Rule, 1, Qt::DashLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(pinFrame);

    // The date, request and office line runs at y 360 to 430 across the page.
    rule(QPointF(40, 440), QPointF(846, 440));

    const QString body = QString::fromUtf8(
        "<p><b>Poštovani,</b></p>"
        "<p>na zahtjev upućen izdavatelju PIN za identifikaciju Vaše kartice je poništen i "
        "postavljen je novi PIN, otisnut u okviru gore lijevo. Stari PIN više ne vrijedi.</p>"
        "<p>Preporučujemo da novi PIN odmah promijenite u PIN koji znate samo Vi. PIN nikome ne "
        "otkrivajte, ne zapisujte ga na karticu i ne čuvajte ovaj dopis zajedno s karticom. "
        "Nakon što PIN promijenite, dopis uništite.</p>"
        "<p>Ako ovaj zahtjev niste uputili Vi, odmah se obratite uredu navedenom iznad.</p>");
    const QString bodyEnglish = QString::fromUtf8(
        "<p><b>Dear card holder,</b></p>"
        "<p>following a request made to the issuer, the identification PIN of your card has been "
        "reset and a new PIN, printed in the frame at the top left, has been set. The old PIN is "
        "no longer valid.</p>"
        "<p>We recommend that you change the new PIN at once to one that only you know. Never tell "
        "anyone your PIN, do not write it on the card and do not keep this letter with the card. "
        "Destroy this letter once you have changed the PIN.</p>"
        "<p>If you did not make this request, contact the office named above at once.</p>");
    painter.setPen(Ink);
    DrawParagraphs(painter, _family, QRectF(40, 470, 806, 300), body);
    // This box starts at 700 while the first reaches 470 + 300 = 770, so the Croatian text has to
    // end above y 700; the clipping does not keep the two apart.
    DrawParagraphs(painter, _family, QRectF(40, 700, 806, 300), bodyEnglish);

    // Footer.
    rule(QPointF(40, 1190), QPointF(846, 1190));
    // Both footer texts use the same box, one from each side, so together they have to stay under
    // 806 wide.
    text(QRectF(40, 1198, 806, 16), Qt::AlignLeft, 10, false, Accent,
         QString::fromUtf8("Pravenna · Ovaj dopis je izrađen automatski i vrijedi bez potpisa."));
    text(QRectF(40, 1198, 806, 16), Qt::AlignRight, 10, false, Accent,
         "This letter was produced automatically and is valid without a signature.");
    painter.end();
    return page;
}
