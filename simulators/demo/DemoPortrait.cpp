#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <stdexcept>

#include "simulators/demo/DemoCard.h"

namespace DemoCard {

// A plain head-and-shoulders figure on a pale background: shapes only, so no
// font or display is needed.
SimBytes DrawPortrait(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0xDD, 0xE4, 0xEC));
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(width / 240.0, height / 320.0);
        painter.setPen(Qt::NoPen);
        // shoulders
        painter.setBrush(QColor(0x2E, 0x4A, 0x6B));
        painter.drawEllipse(QRectF(20, 230, 200, 180));
        // neck
        painter.setBrush(QColor(0xE0, 0xB8, 0x98));
        painter.drawRect(QRectF(100, 180, 40, 60));
        // hair behind the head
        painter.setBrush(QColor(0x5A, 0x3A, 0x22));
        painter.drawEllipse(QRectF(62, 52, 116, 150));
        // face
        painter.setBrush(QColor(0xEC, 0xC8, 0xA8));
        painter.drawEllipse(QRectF(74, 74, 92, 120));
        // fringe
        painter.setBrush(QColor(0x5A, 0x3A, 0x22));
        QPainterPath fringe;
        fringe.moveTo(72, 112);
        fringe.cubicTo(80, 60, 160, 56, 168, 112);
        fringe.cubicTo(140, 92, 100, 92, 72, 112);
        painter.drawPath(fringe);
        // eyes and mouth
        painter.setBrush(QColor(0x30, 0x30, 0x38));
        painter.drawEllipse(QRectF(98, 128, 10, 7));
        painter.drawEllipse(QRectF(132, 128, 10, 7));
        painter.setPen(QPen(QColor(0xA0, 0x50, 0x50), 3, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        painter.drawArc(QRectF(106, 150, 28, 16), 200 * 16, 140 * 16);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) throw std::runtime_error("demo card: the portrait could not be encoded");
    return SimBytes(png.begin(), png.end());
}

}  // namespace DemoCard
