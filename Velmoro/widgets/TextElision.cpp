#include "TextElision.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextDocument>

namespace {

// One per widget, its child: paints the elided text in place of the
// widget's own painting, and keeps the tool tip.
class Elision : public QObject
{
public:
    Elision(QWidget* widget, Qt::TextElideMode mode)
        : QObject(widget)
        , _mode(mode)
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint && event->type() != QEvent::Resize)
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        QString text;
        QRect area;
        if (!Measure(widget, text, area)) {
            ShowToolTip(widget, QString());
            return false;
        }
        const QString shown = widget->fontMetrics().elidedText(text, _mode, area.width());
        const bool elided = shown != text;
        ShowToolTip(widget, elided ? text : QString());
        if (!elided || event->type() != QEvent::Paint)
            return false;
        Paint(widget, area, shown);
        return true;
    }

private:
    // The widget's text and the place where it is drawn; false for what is
    // left to the widget (a picture, rich or wrapped text, a line edit being typed in).
    static bool Measure(const QWidget* widget, QString& text, QRect& area)
    {
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            text = label->text();
            if (text.isEmpty() || !label->pixmap().isNull() || label->wordWrap() || label->frameShape() != QFrame::NoFrame
                || (label->textFormat() != Qt::PlainText && Qt::mightBeRichText(text)))
                return false;
            area = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
            return true;
        }
        if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
            text = edit->text();
            if (text.isEmpty() || edit->hasFocus() || edit->echoMode() != QLineEdit::Normal)
                return false;
            area = TextArea(edit);
            return true;
        }
        return false;
    }

    // Where a line edit draws its text: inside its frame, its text margins
    // and the style's small horizontal and vertical margins.
    static QRect TextArea(const QLineEdit* edit)
    {
        const QStyleOptionFrame option = FrameOption(edit);
        const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
        const QMargins margins = edit->textMargins();
        return contents.marginsRemoved(margins).adjusted(2, 1, -2, -1);
    }

    static QStyleOptionFrame FrameOption(const QLineEdit* edit)
    {
        QStyleOptionFrame option;
        option.initFrom(edit);
        option.rect = edit->contentsRect();
        option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
        option.midLineWidth = 0;
        option.state |= QStyle::State_Sunken;
        if (edit->isReadOnly())
            option.state |= QStyle::State_ReadOnly;
        option.features = QStyleOptionFrame::None;
        return option;
    }

    static void Paint(QWidget* widget, const QRect& area, const QString& shown)
    {
        QPainter painter(widget);
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            const QStyleOptionFrame option = FrameOption(edit);
            if (edit->hasFrame())
                edit->style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, edit);
            edit->style()->drawItemText(&painter, area, Qt::AlignLeft | Qt::AlignVCenter, edit->palette(),
                                        edit->isEnabled(), shown, QPalette::Text);
            return;
        }
        auto* label = static_cast<QLabel*>(widget);
        const Qt::Alignment alignment = QStyle::visualAlignment(label->layoutDirection(), label->alignment());
        label->style()->drawItemText(&painter, area, int(alignment), label->palette(), label->isEnabled(), shown,
                                     label->foregroundRole());
    }

    // The full text as the tool tip while the text is elided; a tool tip
    // set by someone else is left alone.
    void ShowToolTip(QWidget* widget, const QString& full)
    {
        if (!full.isEmpty()) {
            if (widget->toolTip().isEmpty() || widget->toolTip() == _toolTip) {
                widget->setToolTip(full);
                _toolTip = full;
            }
        } else if (!_toolTip.isEmpty()) {
            if (widget->toolTip() == _toolTip)
                widget->setToolTip(QString());
            _toolTip.clear();
        }
    }

    const Qt::TextElideMode _mode;
    QString _toolTip;
};

} // namespace

void ElideWhenNarrow(QLabel* label, Qt::TextElideMode mode)
{
    new Elision(label, mode);
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QStringLiteral("xxx\u2026")));
}

void ElideWhenNarrow(QLineEdit* edit, Qt::TextElideMode mode)
{
    new Elision(edit, mode);
}
