/*
 * Puts a picture and a text label side by side in one centred grid row; text() and setText() go
 * straight to the label, which holds the only copy of the text.
 */
#include "QInfoBox.h"

#include <QGridLayout>
#include <QLabel>
#include <QPixmap>

QInfoBox::QInfoBox(QWidget* parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    // Hidden explicitly: the window shows it only when there is a hint to give.
    hide();

    _icon = new QLabel(this);
    _icon->setMinimumSize(32, 32);
    _icon->setFrameShape(QFrame::NoFrame);
    _icon->setPixmap(QPixmap(QStringLiteral(":/Velmoro/Images/Help_32.png")));
    // Stretches the picture with its label, which may grow beyond the 32 pixel minimum.
    _icon->setScaledContents(true);

    _text = new QLabel(this);
    QFont font = _text->font();
    font.setPointSizeF(font.pointSizeF() + 2.0);
    _text->setFont(font);

    auto* layout = new QGridLayout(this);
    layout->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    layout->setVerticalSpacing(5);
    layout->setHorizontalSpacing(10);
    layout->addWidget(_icon, 0, 0);
    layout->addWidget(_text, 0, 1);
}

QString QInfoBox::text() const
{
    return _text->text();
}

void QInfoBox::setText(const QString& text)
{
    _text->setText(text);
}
