/*
 * Draws two vertical time cursors across the stacked plots and lets the mouse drag them. The times
 * in times_ lead: set_on() and set_time() change them, place() copies them into the plot items,
 * refresh() redraws and moved() tells listeners. Mouse events pass the event filter before the
 * plot gets them, and grab_at() decides on a left press whether a drag begins. Switching on or off
 * also changes the layer's paint mode, after which a full replot has to come before the layer can
 * be redrawn alone.
 */
#include "view/cursor_lines.h"

#include "look/theme.h"
#include "view/paper.h"

#include <QMouseEvent>

#include <cmath>

namespace kelvra {

namespace {

constexpr std::array<const char*, 2> LETTERS{"A", "B"};

// Ties an item to one axis rect: its positions are read on that rect's axes and its drawing is cut
// off at the edges. Items start hidden; place() shows them.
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

CursorLines::CursorLines(QCustomPlot* plot, const std::array<QCPAxisRect*, PLOT_COUNT>& rects,
                         QObject* parent)
    : QObject(parent), plot_(plot), rects_(rects) {
    // Below the hover's overlay, above traces, markers and axes.
    plot_->addLayer(QStringLiteral("cursors"), plot_->layer(QStringLiteral("overlay")),
                    QCustomPlot::limBelow);
    // addLayer() reports only success or failure, so the new layer is fetched by name.
    layer_ = plot_->layer(QStringLiteral("cursors"));
    layer_->setMode(QCPLayer::lmLogical);
    connect(plot_, &QCustomPlot::afterReplot, this, [this] { buffers_pending_ = false; });
    for (int w = 0; w < 2; ++w) {
        const QPen pen(color("text"), 1, w == A ? Qt::SolidLine : Qt::DashLine);
        for (int p = 0; p < PLOT_COUNT; ++p) {
            // The plot owns its items, so nothing here deletes them.
            auto* line = new QCPItemStraightLine(plot_);
            line->setLayer(layer_);
            bind(line, rects_[std::size_t(p)]);
            line->setPen(pen);
            lines_[std::size_t(w)][std::size_t(p)] = line;
        }
        auto* tag = new TextTag(plot_);
        tag->setLayer(layer_);
        bind(tag, rects_[PLOT_CURRENT]);
        tag->set_text(QString::fromLatin1(LETTERS[std::size_t(w)]), color("text"), 12);
        tag->set_padding(3);
        tag->set_frame(QPen(color("text"), 1), QBrush(tint("screen", 235)));
        // Height counts as a share of the axis rect, 0 being its top, so the letter stays put when
        // the value axis is rescaled.
        tag->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
        tag->set_anchor(0.5, 0.0);
        labels_[std::size_t(w)] = tag;
    }
    plot_->installEventFilter(this);
}

void CursorLines::set_laid_out(int count) {
    laid_out_ = std::clamp(count, 1, PLOT_COUNT);
    place();
}

void CursorLines::set_on(bool on, const QCPRange& span) {
    // Repeating the current state must not throw the cursors back to their starting places.
    if (on == on_) return;
    on_ = on;
    drag_.reset();
    if (on) {
        // A span of 0 to 90 s puts A at 30 and B at 60.
        times_ = {span.lower + span.size() / 3.0, span.lower + 2.0 * span.size() / 3.0};
        layer_->setMode(QCPLayer::lmBuffered);
    } else {
        layer_->setMode(QCPLayer::lmLogical);
    }
    // The plot sorts its buffers anew at its next full replot.
    buffers_pending_ = true;
    place();
    refresh();
    emit moved();
}

void CursorLines::set_time(Which w, double t) {
    // Finite times are taken unclamped, so a cursor may leave the view or pass the other one.
    if (!std::isfinite(t)) return;
    times_[w] = t;
    place();
    refresh();
    emit moved();
}

double CursorLines::pixel(Which w, PlotId p) const {
    return rects_[std::size_t(p)]->axis(QCPAxis::atBottom)->coordToPixel(times_[w]);
}

void CursorLines::place() {
    for (int w = 0; w < 2; ++w) {
        for (int p = 0; p < PLOT_COUNT; ++p) {
            QCPItemStraightLine* line = lines_[std::size_t(w)][std::size_t(p)];
            line->setVisible(on_ && p < laid_out_);
            // A straight line item has no ends: two points at one time and different heights make
            // it vertical, whatever the value range.
            line->point1->setCoords(times_[std::size_t(w)], 0.0);
            line->point2->setCoords(times_[std::size_t(w)], 1.0);
        }
        TextTag* tag = labels_[std::size_t(w)];
        tag->setVisible(on_);
        tag->position->setCoords(times_[std::size_t(w)], 0.0);
    }
}

void CursorLines::refresh() {
    if (buffers_pending_ || layer_->mode() != QCPLayer::lmBuffered)
        plot_->replot(QCustomPlot::rpQueuedReplot);
    else
        layer_->replot();
}

std::optional<CursorLines::Which> CursorLines::grab_at(QPointF pos) const {
    if (!on_) return std::nullopt;
    for (int p = 0; p < laid_out_; ++p) {
        QCPAxisRect* rect = rects_[std::size_t(p)];
        if (!QRectF(rect->rect()).adjusted(0, -1, 0, 1).contains(pos)) continue;
        // The nearer of the two when both are within reach.
        std::optional<Which> best;
        double best_d = GRAB_PIXELS;
        for (Which w : {A, B}) {
            const double d = std::fabs(pixel(w, PlotId(p)) - pos.x());
            // With lines at 100 and 106 and the pointer at 103, both are 3 pixels away and the <=
            // lets B win, as it does when the two lines coincide.
            if (d <= best_d) best = w, best_d = d;
        }
        return best;
    }
    return std::nullopt;
}

bool CursorLines::eventFilter(QObject* watched, QEvent* event) {
    if (watched != plot_) return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton) break;
        drag_ = grab_at(e->position());
        if (drag_) {
            plot_->setCursor(Qt::SizeHorCursor);
            return true; // the plot does not pan
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (drag_) {
            set_time(*drag_, rects_[PLOT_CURRENT]->axis(QCPAxis::atBottom)->pixelToCoord(e->position().x()));
            // A consumed move does not reach the plot's own handler, so its mouseMove signal stays
            // silent during a drag.
            return true;
        }
        // Over a line, the pointer shows that it can be taken.
        if (on_ && !(e->buttons() & Qt::LeftButton))
            plot_->setCursor(grab_at(e->position()) ? Qt::SizeHorCursor : Qt::ArrowCursor);
        break;
    }
    case QEvent::MouseButtonRelease:
        if (drag_) {
            drag_.reset();
            plot_->unsetCursor();
            return true;
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kelvra
