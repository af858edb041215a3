/*
 * Draws one of a fixed set of portraits and returns it as PNG bytes. The caller's look number
 * indexes a table of colours and two flags, and both the range check and the count offered to
 * callers come from that same table. Shapes are painted from back to front in a fixed 240 by 320
 * design space that is scaled to the requested size, so the drawing order decides what covers
 * what. The finished image is then encoded in memory, without touching a file.
 */
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <iterator>
#include <stdexcept>
#include <string>

#include "simulators/demo/DemoCard.h"

namespace DemoCard {

namespace {

// What tells the demo's holders apart on their portraits.
struct Look {
    QColor background;
    QColor clothes;
    QColor skin;
    QColor hair;
    bool longHair;
    bool glasses;
};

// The position in this table is the look number callers pass, so inserting or reordering rows
// changes existing portraits. A row added at the end is picked up by PortraitLooks() without
// further edits.
const Look kLooks[] = {
    {QColor(0xDD, 0xE4, 0xEC), QColor(0x2E, 0x4A, 0x6B), QColor(0xEC, 0xC8, 0xA8), QColor(0x5A, 0x3A, 0x22), true, false},
    {QColor(0xEC, 0xE3, 0xD2), QColor(0x2F, 0x55, 0x3A), QColor(0xD9, 0xA8, 0x84), QColor(0x1E, 0x1B, 0x1A), false, false},
    {QColor(0xDC, 0xE6, 0xDA), QColor(0x6E, 0x24, 0x30), QColor(0xF1, 0xCF, 0xB4), QColor(0xC8, 0xA2, 0x5C), false, true},
    {QColor(0xE4, 0xDE, 0xEE), QColor(0x1F, 0x6E, 0x6E), QColor(0xF0, 0xD0, 0xB8), QColor(0x9C, 0x3E, 0x1E), true, true},
};

}  // namespace

int PortraitLooks() { return static_cast<int>(std::size(kLooks)); }

// A plain head-and-shoulders figure on a pale background: shapes only, so no
// font or display is needed.
SimBytes DrawPortrait(int width, int height, int look) {
    if (look < 0 || look >= PortraitLooks()) throw std::invalid_argument("demo card: no portrait look " + std::to_string(look));
    const Look& chosen = kLooks[look];
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(chosen.background);
    {
        // The enclosing block ends the painter before the image is encoded below, so that all
        // drawing is finished by then.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // All coordinates below are in 240 by 320 units: 480 by 640 doubles them, while a size of
        // another ratio stretches the figure.
        painter.scale(width / 240.0, height / 320.0);
        painter.setPen(Qt::NoPen);
        // shoulders
        painter.setBrush(chosen.clothes);
        // The ellipse is centred on y = 320, the bottom edge, so only its upper half shows.
        painter.drawEllipse(QRectF(20, 230, 200, 180));
        // neck
        painter.setBrush(chosen.skin.darker(108));
        // The neck spans y 180 to 240, overlapping the shoulders' top at 230 and the chin at 194,
        // so no background shows between them.
        painter.drawRect(QRectF(100, 180, 40, 60));
        // hair behind the head, down to the shoulders when long
        painter.setBrush(chosen.hair);
        if (chosen.longHair)
            painter.drawRoundedRect(QRectF(60, 52, 120, 196), 56, 56);
        else
            painter.drawEllipse(QRectF(70, 60, 100, 110));
        // face
        painter.setBrush(chosen.skin);
        painter.drawEllipse(QRectF(74, 74, 92, 120));
        // fringe
        painter.setBrush(chosen.hair);
        // One curve runs over the forehead to the right, the second returns below it to (72, 112),
        // closing the area to fill.
        QPainterPath fringe;
        fringe.moveTo(72, 112);
        if (chosen.longHair) {
            fringe.cubicTo(80, 60, 160, 56, 168, 112);
            fringe.cubicTo(140, 92, 100, 92, 72, 112);
        } else {
            fringe.cubicTo(76, 66, 164, 62, 168, 104);
            fringe.cubicTo(150, 86, 96, 84, 72, 112);
        }
        painter.drawPath(fringe);
        // eyes and mouth
        painter.setBrush(QColor(0x30, 0x30, 0x38));
        painter.drawEllipse(QRectF(98, 128, 10, 7));
        painter.drawEllipse(QRectF(132, 128, 10, 7));
        // Without a brush the lenses stay outlines and the eyes drawn before them remain visible.
        painter.setBrush(Qt::NoBrush);
        if (chosen.glasses) {
            painter.setPen(QPen(QColor(0x28, 0x28, 0x30), 3));
            painter.drawEllipse(QRectF(89, 119, 28, 24));
            painter.drawEllipse(QRectF(123, 119, 28, 24));
            painter.drawLine(QPointF(117, 130), QPointF(123, 130));
        }
        painter.setPen(QPen(QColor(0xA0, 0x50, 0x50), 3, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock: 200
        // to 340 degrees passes the bottom, giving a smile.
        painter.drawArc(QRectF(106, 150, 28, 16), 200 * 16, 140 * 16);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) throw std::runtime_error("demo card: the portrait could not be encoded");
    return SimBytes(png.begin(), png.end());
}

}  // namespace DemoCard
