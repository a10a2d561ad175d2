/*
 * Lays items out left to right and starts a new line when the next one would cross the right edge.
 * Measuring and placing share one pass, _layout, so heightForWidth reports the height that
 * setGeometry then uses for the same width. Items are owned through items_: takeAt hands one over,
 * and the destructor deletes what remains.
 */
#include "look/flowlayout.h"

#include <QWidget>

#include <algorithm>

namespace kelvra {

namespace {

// A hidden widget takes no room and leaves no gap. Its item still reports the widget's
// minimum size hint, so it is skipped outright rather than sized.
bool takes_no_room(QLayoutItem* item) {
    return item->widget() && item->isEmpty();
}

} // namespace

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent) {
    setSpacing(spacing);
}

FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
    if (item) items_.append(item);
}

int FlowLayout::count() const {
    return int(items_.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

Qt::Orientations FlowLayout::expandingDirections() const {
    return {};
}

bool FlowLayout::hasHeightForWidth() const {
    return true;
}

int FlowLayout::heightForWidth(int width) const {
    return _layout(QRect(0, 0, width, 0), false);
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    _layout(rect, true);
}

QSize FlowLayout::sizeHint() const {
    return minimumSize();
}

QSize FlowLayout::minimumSize() const {
    QSize size(0, 0);
    // Any item may stand alone on its line, so the largest single width and height count, not a
    // sum.
    for (QLayoutItem* item : items_)
        if (!takes_no_room(item)) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

int FlowLayout::_layout(const QRect& rect, bool apply) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    const int s = std::max(0, spacing());
    int x = area.x();
    int y = area.y();
    int line_height = 0;
    for (QLayoutItem* item : items_) {
        if (takes_no_room(item)) continue;
        QSize hint = item->sizeHint();
        if (QWidget* widget = item->widget()) hint = hint.expandedTo(widget->minimumSizeHint());
        const int w = hint.width();
        const int h = hint.height();
        // With an area 100 wide, spacing 8 and widths 40, 40 and 30, the third item would span 96
        // to 126, so it wraps. The first test keeps a too wide item from leaving an empty line
        // above it.
        if (x > area.x() && x + w > area.x() + area.width()) {
            x = area.x();
            y += line_height + s;
            line_height = 0;
        }
        if (apply) item->setGeometry(QRect(x, y, w, h));
        x += w + s;
        line_height = std::max(line_height, h);
    }
    // Subtracting rect.y() makes the result a height, independent of where rect lies.
    return y + line_height - rect.y() + m.bottom();
}

} // namespace kelvra
