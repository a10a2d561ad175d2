/*
 * Shows the sample nearest the pointer on every laid-out plot at once, as a line, a dot and a tag.
 * Pointer moves only store a position in newest_; a single-shot timer hands the latest one to
 * deliver(), which turns it into a time for show_at(). Leaving the plots skips the timer and hides
 * everything at once. The first showing and each hiding switch the overlay's paint mode and so
 * need a full replot, while the moves in between redraw the overlay alone.
 */
#include "view/hover.h"

#include "look/theme.h"
#include "view/recording.h"

#include <QEvent>
#include <QMouseEvent>

namespace kelvra {

namespace {

// Lets the plot tell the hover that the pointer left the widget.
class LeaveWatch : public QObject {
public:
    LeaveWatch(Hover* hover, QObject* parent) : QObject(parent), hover_(hover) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The event is only observed and then passed on, so the plot still handles it.
        if (event->type() == QEvent::Leave) hover_->pointer_left();
        return QObject::eventFilter(watched, event);
    }

private:
    Hover* hover_;
};

void bind(QCPAbstractItem* item, QCPAxisRect* rect) {
    item->setClipAxisRect(rect);
    item->setClipToAxisRect(true);
    item->setSelectable(false);
    item->setVisible(false);
    for (QCPItemPosition* p : item->positions()) {
        p->setAxes(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
        p->setAxisRect(rect);
    }
}

} // namespace

Hover::Hover(QCustomPlot* plot, const Recording& recording, const std::array<QCPAxisRect*, PLOT_COUNT>& rects,
             QObject* parent)
    : QObject(parent), plot_(plot), rec_(recording) {
    // The first move starts the timer and later ones leave it running. Restarting it on each move
    // would hold the hover back for as long as the pointer keeps moving.
    timer_.setSingleShot(true);
    timer_.setInterval(1000 / HOVER_RATE);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (newest_) deliver(*newest_);
        newest_.reset();
    });

    QCPLayer* previous = plot_->currentLayer();
    // While the hover shows, the overlay layer has a paint buffer of its own, so moving the
    // hover redraws only it; while it is hidden, the layer shares the plots' buffer and costs
    // the redraws nothing.
    overlay_ = plot_->layer(QStringLiteral("overlay"));
    overlay_->setMode(QCPLayer::lmLogical);
    // New items land on the plot's current layer, so the overlay is made current while they are
    // created. The previous layer is put back afterwards, or whatever is added to the plot later
    // would end up on the overlay too.
    plot_->setCurrentLayer(overlay_);
    connect(plot_, &QCustomPlot::afterReplot, this, [this] { buffers_pending_ = false; });
    for (int p = 0; p < PLOT_COUNT; ++p) {
        Items& it = items_[std::size_t(p)];
        it.rect = rects[std::size_t(p)];
        it.line = new QCPItemStraightLine(plot_);
        bind(it.line, it.rect);
        it.line->setPen(QPen(color("muted"), 1));
        it.dot = new QCPItemTracer(plot_);
        bind(it.dot, it.rect);
        it.dot->setStyle(QCPItemTracer::tsCircle);
        it.dot->setSize(9);
        it.dot->setPen(QPen(color("screen"), 2));
        it.dot->setBrush(QBrush(color(HOVER_CHANNELS[std::size_t(p)].token)));
        it.tag = new TextTag(plot_);
        bind(it.tag, it.rect);
        it.tag->set_frame(QPen(color("card_border"), 1), QBrush(tint("screen", 235)));
        it.tag->set_padding(4);
    }
    plot_->setCurrentLayer(previous);

    connect(plot_, &QCustomPlot::mouseMove, this, [this](QMouseEvent* e) { pointer_moved(e->position()); });
    // The watch is a child of the hover and goes with it, so its pointer back cannot outlive its
    // target.
    plot_->installEventFilter(new LeaveWatch(this, this));
}

void Hover::set_laid_out(int count) {
    laid_out_ = std::clamp(count, 1, PLOT_COUNT);
    // Plots that are laid out again get their items back at the next show_at().
    for (int p = laid_out_; p < PLOT_COUNT; ++p) {
        const Items& it = items_[std::size_t(p)];
        it.line->setVisible(false);
        it.dot->setVisible(false);
        it.tag->setVisible(false);
    }
}

// The union also takes in the gaps between the plots, which over_plot() leaves out.
QRectF Hover::span() const {
    QRectF r;
    for (int p = 0; p < laid_out_; ++p)
        r = r.united(QRectF(items_[std::size_t(p)].rect->outerRect()));
    return r;
}

bool Hover::over_plot(QPointF pos) const {
    for (int p = 0; p < laid_out_; ++p)
        if (QRectF(items_[std::size_t(p)].rect->outerRect()).contains(pos)) return true;
    return false;
}

void Hover::pointer_moved(QPointF pos) {
    if (!over_plot(pos)) {
        // In the gaps around the plots: drop what waits and hide at once.
        timer_.stop();
        newest_.reset();
        hide();
        return;
    }
    newest_ = pos;
    if (!timer_.isActive()) timer_.start();
}

void Hover::pointer_left() {
    timer_.stop();
    newest_.reset();
    hide();
}

void Hover::deliver(QPointF pos) {
    // Checked again because the recording or the layout may have changed while the position waited
    // for the timer.
    if (rec_.empty() || !span().contains(pos)) return;
    // All time plots share the time axis; the current plot's view maps the pointer.
    show_at(items_[PLOT_CURRENT].rect->axis(QCPAxis::atBottom)->pixelToCoord(pos.x()));
}

void Hover::show_at(double x) {
    const auto found = rec_.nearest(x);
    if (!found) return;
    const qsizetype i = *found;
    const PhysRow row = rec_.row(i);
    // The items stand at the sample's own time, not at the pointer's, so the hover jumps from
    // sample to sample.
    const double stamp = row[CH_T];
    const QCPRange span = items_[PLOT_CURRENT].rect->axis(QCPAxis::atBottom)->range();
    // In a view of 0 to 100 s, a sample at 50 gives true and one at 80 false, since the limit is
    // 72. The tag then takes the mirrored anchor, which keeps it from running off the right end.
    const bool right_side = (stamp - span.lower) < 0.72 * span.size();
    for (int p = 0; p < PLOT_COUNT; ++p) {
        const Items& it = items_[std::size_t(p)];
        const bool on = p < laid_out_;
        it.line->setVisible(on);
        it.dot->setVisible(on);
        it.tag->setVisible(on);
        if (!on) continue;
        it.line->point1->setCoords(stamp, 0.0);
        it.line->point2->setCoords(stamp, 1.0);
        // Read afresh each time, as the tag hangs from the upper end of a value range that can
        // change between two calls.
        const double top = it.rect->axis(QCPAxis::atLeft)->range().upper;
        it.tag->set_html(hover_tag_html(PlotId(p), row));
        it.tag->position->setCoords(stamp, top);
        it.tag->set_anchor(right_side ? -0.08 : 1.08, -0.15);
        it.dot->position->setCoords(stamp, row[HOVER_CHANNELS[std::size_t(p)].channel]);
    }
    // Only the first showing changes the mode, so later moves do not ask for a full replot.
    if (!shown_) set_buffered(true);
    shown_ = true;
    index_ = i;
    refresh_layer();
    emit hovered(i);
}

void Hover::hide() {
    // Moves outside the plots call this again and again; without the return each would queue a
    // full replot and emit hover_left().
    if (!shown_) return;
    for (const Items& it : items_) {
        it.line->setVisible(false);
        it.dot->setVisible(false);
        it.tag->setVisible(false);
    }
    shown_ = false;
    index_.reset();
    set_buffered(false);
    refresh_layer();
    emit hover_left();
}

void Hover::set_buffered(bool buffered) {
    const auto mode = buffered ? QCPLayer::lmBuffered : QCPLayer::lmLogical;
    // Marking the buffers as pending without a change of mode would cost a needless full replot.
    if (overlay_->mode() == mode) return;
    overlay_->setMode(mode);
    // The plot sorts its buffers anew at its next replot; until then only a full one draws.
    buffers_pending_ = true;
}

void Hover::refresh_layer() {
    if (buffers_pending_ || overlay_->mode() != QCPLayer::lmBuffered)
        plot_->replot(QCustomPlot::rpQueuedReplot);
    else
        overlay_->replot();
}

} // namespace kelvra
