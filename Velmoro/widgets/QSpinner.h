#pragma once

#include <QColor>
#include <QWidget>

// A self-painted busy spinner: eight rounded bars that fade towards the tail
// and turn by 30 degrees on every step of a coarse timer.
class QSpinner : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int delay READ animationDelay WRITE setAnimationDelay)
    Q_PROPERTY(bool displayedWhenStopped READ isDisplayedWhenStopped WRITE setDisplayedWhenStopped)
    Q_PROPERTY(QColor color READ color WRITE setColor)

public:
    explicit QSpinner(QWidget* parent = nullptr);

    int animationDelay() const { return _delay; }
    bool isAnimating() const;
    bool isDisplayedWhenStopped() const { return _displayedWhenStopped; }
    const QColor& color() const { return _color; }

    QSize sizeHint() const override;
    int heightForWidth(int width) const override;

public slots:
    void startAnimation();
    void stopAnimation();
    void setAnimationDelay(int delay);
    void setDisplayedWhenStopped(bool state);
    void setColor(const QColor& color);

protected:
    void timerEvent(QTimerEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int _angle = 0;
    int _timerId = -1;
    int _delay = 75;
    bool _displayedWhenStopped = false;
    QColor _color = Qt::black;
};
