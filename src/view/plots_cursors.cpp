// The measuring cursors of the plot area: the lines on the time plots, the index of running
// sums behind their readout, and the readout box the main window places.
#include "view/cursor_box.h"
#include "view/cursor_lines.h"
#include "view/plots.h"
#include "view/recording.h"

#include <algorithm>

namespace kelvra {

void PlotArea::_build_cursors() {
    cursor_lines_ = new CursorLines(plot_, rects_, this);
    cursor_box_ = new CursorBox(nullptr);
    cursor_box_->hide();
    connect(cursor_lines_, &CursorLines::moved, this, [this] {
        update_cursor_box();
        emit cursors_changed();
    });
    connect(cursor_box_, &CursorBox::time_entered, this, [this](int which, double t) {
        cursor_lines_->set_time(which == 0 ? CursorLines::A : CursorLines::B, t);
    });
}

void PlotArea::set_cursors(bool on) {
    if (on == cursors_on()) return;
    cursor_lines_->set_on(on, time_span());
    if (cursor_box_) {
        // A box nobody placed yet must not turn into a window of its own.
        if (cursor_box_->parentWidget())
            cursor_box_->setVisible(on);
        else
            cursor_box_->hide();
    }
    update_cursor_box();
}

CursorBox* PlotArea::cursor_box() const {
    return cursor_box_.data();
}

bool PlotArea::cursors_on() const {
    return cursor_lines_ && cursor_lines_->on();
}

std::optional<std::pair<double, double>> PlotArea::cursor_range() const {
    if (!cursors_on()) return std::nullopt;
    const double a = cursor_lines_->time(CursorLines::A), b = cursor_lines_->time(CursorLines::B);
    return std::pair{std::min(a, b), std::max(a, b)};
}

std::optional<CursorReading> PlotArea::cursor_reading() {
    if (!cursors_on()) return std::nullopt;
    cursor_index_.sync(rec_);
    return cursor_index_.read(rec_, cursor_lines_->time(CursorLines::A), cursor_lines_->time(CursorLines::B));
}

void PlotArea::update_cursor_box() {
    if (!cursor_box_) return;
    cursor_box_->show_reading(cursor_reading());
}

} // namespace kelvra
