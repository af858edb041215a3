/*
 * Breaks the items into rows and places them. Measuring and placing both go through Arrange, so
 * the height reported for a width is the one setGeometry then uses. Arrange takes its row breaks
 * from Rows, which asks the items for their size hints afresh and stores nothing. The layout owns
 * what is in _items until takeAt hands an item to its caller.
 */
#include "QFlowLayout.h"

#include <algorithm>

QFlowLayout::QFlowLayout(QWidget* parent)
    : QLayout(parent)
{
}

QFlowLayout::~QFlowLayout()
{
    // takeAt answers null once the list is empty, which ends the loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void QFlowLayout::addItem(QLayoutItem* item)
{
    _items.append(item);
    invalidate();
}

int QFlowLayout::count() const
{
    return int(_items.size());
}

QLayoutItem* QFlowLayout::itemAt(int index) const
{
    return index >= 0 && index < _items.size() ? _items.at(index) : nullptr;
}

QLayoutItem* QFlowLayout::takeAt(int index)
{
    if (index < 0 || index >= _items.size())
        return nullptr;
    QLayoutItem* item = _items.takeAt(index);
    invalidate();
    return item;
}

Qt::Orientations QFlowLayout::expandingDirections() const
{
    return {};
}

bool QFlowLayout::hasHeightForWidth() const
{
    return true;
}

int QFlowLayout::heightForWidth(int width) const
{
    return Arrange(QRect(0, 0, width, 0), false);
}

QSize QFlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem* item : _items) {
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    }
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize QFlowLayout::sizeHint() const
{
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const QLayoutItem* item : _items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        width += hint.width();
        height = std::max(height, hint.height());
        ++shown;
    }
    // Gaps lie only between items; unchecked, a layout with nothing to show would subtract one
    // spacing.
    if (shown > 1)
        width += (shown - 1) * Spacing();
    const QMargins margins = contentsMargins();
    return QSize(width + margins.left() + margins.right(), height + margins.top() + margins.bottom());
}

void QFlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    Arrange(rect, true);
}

int QFlowLayout::Spacing() const
{
    // Unset, QLayout answers with the style's spacing, or -1 without a widget.
    return std::max(spacing(), 0);
}

QList<QFlowLayout::Row> QFlowLayout::Rows(int width) const
{
    const int spacing = Spacing();
    QList<Row> rows;
    int x = 0;
    for (int i = 0; i < _items.size(); ++i) {
        const QLayoutItem* item = _items.at(i);
        if (item->isEmpty())
            continue;
        // With width 100, spacing 5 and hints of 40, 50 and 30, the second item ends at 95 and
        // stays, while the third would end at 130 and opens a new row.
        const QSize hint = item->sizeHint();
        // An item wider than the row still gets a row of its own.
        if (rows.isEmpty() || x + spacing + hint.width() > width) {
            rows.append(Row{i, i + 1, hint.height()});
            x = hint.width();
            continue;
        }
        x += spacing + hint.width();
        // The range may span empty items skipped above, so Arrange has to test for them again.
        rows.last().end = i + 1;
        rows.last().height = std::max(rows.last().height, hint.height());
    }
    return rows;
}

int QFlowLayout::Arrange(const QRect& rect, bool apply) const
{
    const QMargins margins = contentsMargins();
    const QRect area = rect.marginsRemoved(margins);
    const int spacing = Spacing();

    QList<Row> rows = Rows(area.width());
    if (rows.size() > 1) {
        // As many rows as the width needs, but filled evenly: the narrowest
        // width that needs no more rows (a lone item on the last row looks lost).
        int narrow = minimumSize().width() - margins.left() - margins.right();
        int wide = area.width();
        // Rows never grow in number as the width grows, so halving works; wide always stays a
        // width that needs no extra row. Four items of 30 with spacing 5 in a width of 100 break
        // as three and one; the search ends at 65, which gives two and two.
        while (narrow < wide) {
            const int middle = (narrow + wide) / 2;
            if (Rows(middle).size() > rows.size())
                narrow = middle + 1;
            else
                wide = middle;
        }
        rows = Rows(wide);
    }

    int y = area.top();
    for (int r = 0; r < rows.size(); ++r) {
        if (r > 0)
            y += spacing;
        if (apply) {
            int left = area.left();
            for (int i = rows[r].first; i < rows[r].end; ++i) {
                QLayoutItem* item = _items.at(i);
                if (item->isEmpty())
                    continue;
                // An item wider than the area is cut to it; the cap is the full area, not the
                // narrowed width.
                const int width = std::min(item->sizeHint().width(), area.width());
                item->setGeometry(QRect(left, y, width, rows[r].height));
                left += width + spacing;
            }
        }
        y += rows[r].height;
    }
    return y - area.top() + margins.top() + margins.bottom();
}
