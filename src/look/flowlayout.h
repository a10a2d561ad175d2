#pragma once
// A row layout that wraps onto further lines when the space runs out, instead of squeezing
// its children below their preferred width.

#include <QLayout>
#include <QList>

namespace kelvra {

// Every item gets its full preferred size (its size hint, enlarged to its widget's minimum
// size hint); items on one line share its top edge; an item wider than the area stands
// alone on its line and is not shrunk. Hidden widgets take no room and leave no gap, so a
// panel can hide some of its children and the rest close up.
class FlowLayout : public QLayout {
    Q_OBJECT
public:
    static constexpr int DEFAULT_SPACING = 8;

    // `spacing` is used both between items on a line and between lines.
    explicit FlowLayout(QWidget* parent = nullptr, int spacing = DEFAULT_SPACING);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    // Removes the item and hands its ownership to the caller; nullptr when out of range.
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;

private:
    // One pass over the items: measures (apply false) or places them (apply true) inside
    // rect, and returns the height used including the contents margins.
    int _layout(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items_;
};

} // namespace kelvra
