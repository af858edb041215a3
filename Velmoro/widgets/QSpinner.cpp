/*
 * Turns a ring of bars by timer: each tick advances _angle and asks for a repaint, and paintEvent
 * draws from that angle. _timerId is both the timer's handle and the running flag, with -1 for
 * stopped, so starting and stopping must keep it in step.
 */
#include "QSpinner.h"

#include <QPainter>
#include <QTimerEvent>

QSpinner::QSpinner(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

bool QSpinner::isAnimating() const
{
    return _timerId != -1;
}

void QSpinner::startAnimation()
{
    _angle = 0;
    // Starting again while running only resets the angle; a second timer would leave the first one
    // without a handle to stop it.
    if (_timerId == -1)
        _timerId = startTimer(_delay, Qt::CoarseTimer);
}

void QSpinner::stopAnimation()
{
    if (_timerId != -1)
        killTimer(_timerId);
    _timerId = -1;
    update();
}

void QSpinner::setAnimationDelay(int delay)
{
    _delay = delay;
    // A running timer keeps its old interval, so it is replaced; when stopped, the new delay waits
    // for the next start.
    if (_timerId != -1) {
        killTimer(_timerId);
        _timerId = startTimer(_delay, Qt::CoarseTimer);
    }
}

void QSpinner::setDisplayedWhenStopped(bool state)
{
    _displayedWhenStopped = state;
    update();
}

void QSpinner::setColor(const QColor& color)
{
    _color = color;
    update();
}

void QSpinner::timerEvent(QTimerEvent* /*event*/)
{
    _angle = (_angle + 30) % 360;
    update();
}

QSize QSpinner::sizeHint() const
{
    return QSize(20, 20);
}

int QSpinner::heightForWidth(int width) const
{
    return width;
}

void QSpinner::paintEvent(QPaintEvent* /*event*/)
{
    if (!_displayedWhenStopped && !isAnimating())
        return;

    const int side = qMin(width(), height());

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const int outerRadius = static_cast<int>((side - 1) * 0.5);
    const int innerRadius = static_cast<int>((side - 1) * 0.5 * 0.38);
    const int barLength = outerRadius - innerRadius;
    // A side of 20 gives radii 9 and 3, a bar length of 6 and a width of 2.
    const int barWidth = side > 32 ? static_cast<int>(barLength * 0.23) : static_cast<int>(barLength * 0.35);
    const int cornerRadius = barWidth / 2;

    for (int i = 0; i < 8; ++i) {
        QColor barColor = _color;
        barColor.setAlphaF(1.0f - static_cast<float>(i) / 12.0f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(barColor);
        painter.save();
        painter.translate((width() - 1) / 2, (height() - 1) / 2);
        // Each bar trails the one before by 30 degrees and is fainter, the last at 5/12 opacity;
        // eight of twelve positions are filled, leaving a gap.
        painter.rotate(_angle - 30 * i);
        painter.drawRoundedRect(static_cast<int>(-barWidth * 0.5), -outerRadius, barWidth,
                                static_cast<int>(0.8 * barLength), cornerRadius, cornerRadius,
                                Qt::AbsoluteSize);
        painter.restore();
    }
}
