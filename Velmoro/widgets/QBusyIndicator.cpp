#include "QBusyIndicator.h"

#include "QSpinner.h"

#include <QGridLayout>
#include <QLabel>
#include <QStyle>

QBusyIndicator::QBusyIndicator(QWidget* parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    // Hidden explicitly, so that a status bar or layout that takes the
    // indicator in does not show it before the first task.
    hide();

    _spinner = new QSpinner(this);
    _label = new QLabel(this);

    auto* layout = new QGridLayout(this);
    // No margin above and below: the status bar keeps the indicator's height
    // also while it is hidden, and the card area needs every line it can get.
    const int side = style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    layout->setContentsMargins(side, 0, side, 0);
    layout->setAlignment(Qt::AlignVCenter);
    layout->setHorizontalSpacing(5);
    layout->addWidget(_spinner, 0, 0);
    layout->addWidget(_label, 0, 1);
}

bool QBusyIndicator::isBusy() const
{
    return _spinner->isAnimating();
}

QString QBusyIndicator::busyText() const
{
    return _label->text();
}

void QBusyIndicator::setIsBusy(bool isBusy)
{
    if (isBusy == _spinner->isAnimating())
        return;
    if (isBusy) {
        _spinner->startAnimation();
        show();
    } else {
        _spinner->stopAnimation();
        hide();
    }
}

void QBusyIndicator::setBusyText(const QString& busyText)
{
    if (_label->text() != busyText)
        _label->setText(busyText);
}
