#pragma once

#include <QLayout>
#include <QList>

// Lays its items out in rows, left to right in the order they were added,
// each at its preferred size: as few rows as the width allows, filled
// evenly. Its height follows its width, so a narrow window shows more rows
// instead of growing: the layout asks for no more width than its widest item.
class QFlowLayout : public QLayout
{
    Q_OBJECT

public:
    explicit QFlowLayout(QWidget* parent = nullptr);
    ~QFlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    // The widest item (and the tallest): what one row of one item needs.
    QSize minimumSize() const override;
    // All items in one row.
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // The items of one row: from first to before end, and the row's height.
    struct Row
    {
        int first = 0;
        int end = 0;
        int height = 0;
    };
    // The rows of the items when each row may be this wide.
    QList<Row> Rows(int width) const;
    // Lays the items out in rect (inside the margins) and returns the
    // height the rows take, margins included; moves them only when apply is set.
    int Arrange(const QRect& rect, bool apply) const;
    int Spacing() const;

    QList<QLayoutItem*> _items;
};
