#include "view/plots.h"

#include "link/registers.h"
#include "look/theme.h"
#include "view/cursor_box.h"
#include "view/cursor_lines.h"
#include "view/hover.h"
#include "view/paper.h"
#include "view/plane.h"
#include "view/recording.h"
#include "view/trace.h"

#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace kelvra {

// ---- constants ------------------------------------------------------------------------------

double pen_width(std::string_view token) {
    for (const auto& [t, w] : PEN_WIDTH)
        if (t == token) return w;
    throw std::out_of_range("no trace pen for colour token " + std::string(token));
}

QPen marker_pen(std::string_view token) {
    if (token == "muted") return QPen(color("muted"), 1, Qt::DotLine);
    if (token == "danger" || token == "pending") return QPen(color(token), 1, Qt::DashLine);
    throw std::invalid_argument("no marker pen for colour token " + std::string(token));
}

QColor marker_label_color(std::string_view token) {
    return token == "muted" ? color("text") : color(token);
}

std::optional<QBrush> phase_brush(int phase) {
    if (phase == PHASE_APPROACH) return QBrush(tint("approach", 46));
    if (phase == PHASE_REGULATE) return QBrush(tint("regulate", 34));
    return std::nullopt;
}

// ---- TimeSheet ------------------------------------------------------------------------------

void TimeSheet::mouseMoveEvent(QMouseEvent* event) {
    by_operator_ = true;
    QCustomPlot::mouseMoveEvent(event);
    by_operator_ = false;
}

void TimeSheet::wheelEvent(QWheelEvent* event) {
    by_operator_ = true;
    QCustomPlot::wheelEvent(event);
    by_operator_ = false;
}

// ---- PlotArea -------------------------------------------------------------------------------

namespace {

constexpr std::array<const char*, PLOT_COUNT> TITLES{"Strom [A]", "Spannung [V]", "Steuerspannung [V]",
                                                     "Leistung [W]"};

// The traces: channel, plot, colour token, pen width, dashed.
struct TraceSpec {
    Channel channel;
    PlotId plot;
    std::string_view token;
    double width;
    bool dashed;
};
constexpr std::array<TraceSpec, 6> TRACES{{
    {CH_CELL_CURRENT, PLOT_CURRENT, "current", 2.4, false},
    {CH_SETPOINT, PLOT_CURRENT, "setpoint", 1.0, true},
    {CH_CELL_VOLTAGE, PLOT_VOLTAGE, "ucell", 1.8, false},
    {CH_BREAKTHROUGH, PLOT_VOLTAGE, "breakthrough", 1.0, true},
    {CH_CTRL_VOLTAGE, PLOT_CONTROL, "uctrl", 1.4, false},
    {CH_POWER, PLOT_POWER, "power", 1.6, false},
}};

void bind(QCPAbstractItem* item, QCPAxisRect* rect) {
    item->setClipAxisRect(rect);
    item->setClipToAxisRect(true);
    item->setSelectable(false);
    for (QCPItemPosition* p : item->positions()) {
        p->setAxes(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
        p->setAxisRect(rect);
    }
}

// The largest value of a channel over [start, stop), or nothing when there is none.
std::optional<double> peak_of(const Ring& ring, qsizetype start, qsizetype stop,
                              std::vector<double>& scratch) {
    start = std::max<qsizetype>(start, 0);
    stop = std::min(stop, ring.size());
    if (stop <= start) return std::nullopt;
    scratch.resize(std::size_t(stop - start));
    ring.copy(start, stop - start, scratch.data());
    double peak = -std::numeric_limits<double>::infinity();
    for (double v : scratch)
        if (v > peak) peak = v;
    return peak;
}

// The phase wash, all bands in one pass. Bands span the paper's full height, so one row of
// pixels says everything: it is built per replot and repeated down the paper as a texture.
// Filling a hundred translucent full-height rectangles one by one costs many times more.
class WashStrip : public QCPAbstractItem {
public:
    WashStrip(QCustomPlot* plot, const PlotArea* area) : QCPAbstractItem(plot), area_(area) {
        setSelectable(false);
    }
    double selectTest(const QPointF&, bool, QVariant*) const override { return -1.0; }

protected:
    void draw(QCPPainter* painter) override {
        if (area_->washes().empty()) return;
        const QRect paper = clipAxisRect()->rect();
        const QImage row = area_->wash_row();
        // Only the stretch of the row that carries a band is filled.
        const auto* px = reinterpret_cast<const QRgb*>(row.constScanLine(0));
        int first = 0, last = row.width() - 1;
        while (first <= last && qAlpha(px[first]) == 0)
            ++first;
        while (last >= first && qAlpha(px[last]) == 0)
            --last;
        if (first > last) return;
        painter->save();
        painter->setAntialiasing(false); // whole pixels: the row already carries the edges
        painter->setPen(Qt::NoPen);
        painter->setBrushOrigin(paper.topLeft());
        painter->fillRect(QRect(paper.left() + first, paper.top(), last - first + 1, paper.height()),
                          QBrush(row));
        painter->restore();
    }

private:
    const PlotArea* area_;
};

} // namespace

PlotArea::PlotArea(const Recording& recording, QWidget* parent) : QWidget(parent), rec_(recording) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(PLOT_GAP);

    plot_ = new TimeSheet(this);
    style_sheet_widget(plot_);
    plot_->plotLayout()->setRowSpacing(PLOT_GAP);
    plot_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    // Layers, back to front: paper, phase wash, grid, traces, markers, axes, and the hover on
    // the overlay with its own paint buffer.
    plot_->addLayer(QStringLiteral("wash"), plot_->layer(QStringLiteral("grid")), QCustomPlot::limBelow);
    plot_->addLayer(QStringLiteral("marks"), plot_->layer(QStringLiteral("main")), QCustomPlot::limAbove);
    plot_->setCurrentLayer(QStringLiteral("main"));

    for (int p = 0; p < PLOT_COUNT; ++p) {
        auto* rect = new QCPAxisRect(plot_);
        rects_[std::size_t(p)] = rect;
        style_paper(rect, LEFT_AXIS_WIDTH);
        QCPAxis* x = rect->axis(QCPAxis::atBottom);
        QCPAxis* y = rect->axis(QCPAxis::atLeft);
        y->setLabel(QString::fromUtf8(TITLES[std::size_t(p)]));
        x->setTicker(QSharedPointer<QCPAxisTicker>(new ThinTicker(x, 0.3)));
        y->setTicker(QSharedPointer<QCPAxisTicker>(new ThinTicker(y, 0.45)));
        // Only time pans and zooms: the y axes fit themselves to whatever is in view.
        rect->setRangeDrag(Qt::Horizontal);
        rect->setRangeZoom(Qt::Horizontal);
        rect->setRangeDragAxes(x, nullptr);
        rect->setRangeZoomAxes(x, nullptr);
        plot_->plotLayout()->addElement(p, 0, rect);
        connect(x, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
                [this, p](const QCPRange& r) { _on_x_changed(p, r); });
    }
    for (const TraceSpec& s : TRACES) {
        QCPAxisRect* rect = rects_[std::size_t(s.plot)];
        auto* trace = new Trace(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
        trace->setPen(QPen(color(s.token), s.width, s.dashed ? Qt::DashLine : Qt::SolidLine));
        traces_[std::size_t(s.channel)] = trace;
    }
    // The control voltage has a fixed scale: the board's whole range.
    rects_[PLOT_CONTROL]->axis(QCPAxis::atLeft)->setRange(-ZERO_MARGIN * CTRL_VOLTAGE_MAX, CTRL_VOLTAGE_MAX);
    _fit(0, 0);

    auto* wash = new WashStrip(plot_, this);
    wash->setLayer(QStringLiteral("wash"));
    wash->setClipAxisRect(rects_[PLOT_CURRENT]);
    wash_ = wash;

    plane_ = new PlaneView(nullptr);
    hover_ = new Hover(plot_, rec_, rects_, this);
    connect(hover_, &Hover::hovered, this, &PlotArea::hovered);
    connect(hover_, &Hover::hover_left, this, &PlotArea::hover_left);
    _build_cursors();

    column_ = new QWidget(this);
    column_->setFixedWidth(READOUT_WIDTH);
    for (int p = 0; p < PLOT_COUNT; ++p) {
        auto* label = new QLabel(column_);
        label->setTextFormat(Qt::RichText);
        label->setFixedWidth(READOUT_WIDTH);
        label->setAttribute(Qt::WA_TranslucentBackground);
        label->setStyleSheet(QStringLiteral("background: transparent;"));
        readings_[std::size_t(p)] = label;
    }
    row->addWidget(plot_, 1);
    row->addWidget(column_, 0);
    connect(plot_, &QCustomPlot::afterLayout, this, &PlotArea::_place_readings);

    _lay_out_face(true);
    show_readouts(std::nullopt);
    show_whole();
}

PlotArea::~PlotArea() {
    // The plane belongs to whoever placed it; if nobody did, it is ours.
    if (plane_ && !plane_->parent()) delete plane_.data();
    if (cursor_box_ && !cursor_box_->parent()) delete cursor_box_.data();
}

QWidget* PlotArea::plane_widget() const {
    return plane_.data();
}
PlaneView* PlotArea::plane() const {
    return plane_.data();
}
Trace* PlotArea::trace(Channel ch) const {
    return traces_[std::size_t(ch)];
}
QCPRange PlotArea::time_span() const {
    return rects_[PLOT_CURRENT]->axis(QCPAxis::atBottom)->range();
}
QCPRange PlotArea::value_range(PlotId p) const {
    return rects_[std::size_t(p)]->axis(QCPAxis::atLeft)->range();
}

qsizetype PlotArea::visible_count() const {
    return follow_ ? rec_.visible_count(window_) : rec_.size();
}

void PlotArea::redraw() {
    const qsizetype n = visible_count();
    _sync_traces(n);
    const qsizetype size = rec_.size();
    if (size > 0 && !washes_.empty()) washes_.back().end = rec_[CH_T].back();
    if (size > 0 && follow_ && window_) {
        const double newest = rec_[CH_T].back();
        _set_span(std::max(0.0, newest - *window_), newest);
        _fit(size - n, size);
    } else {
        refit();
    }
    if (plane_) plane_->refresh(rec_);
    if (cursors_on()) update_cursor_box();
    plot_->replot(QCustomPlot::rpQueuedReplot);
    _place_readings();
}

void PlotArea::refit() {
    const qsizetype size = rec_.size();
    if (size == 0) return;
    const QCPRange span = time_span();
    const qsizetype i0 = rec_.since(span.lower);
    const qsizetype i1 = std::max(rec_.since(span.upper), i0 + 1);
    _fit(i0, i1);
}

void PlotArea::_fit(qsizetype start, qsizetype stop) {
    std::vector<double>& scratch = scratch_;
    auto peak = [&](std::initializer_list<Channel> channels) {
        std::optional<double> best;
        for (Channel ch : channels)
            if (const auto p = peak_of(rec_[ch], start, stop, scratch); p && (!best || *p > *best)) best = p;
        return best && std::isfinite(*best) ? *best : 0.0;
    };
    auto fit = [&](PlotId plot, double value, double floor) {
        const double top = axis_top(value, floor);
        rects_[std::size_t(plot)]->axis(QCPAxis::atLeft)->setRange(-ZERO_MARGIN * top, top);
    };
    fit(PLOT_CURRENT, peak({CH_CELL_CURRENT, CH_SETPOINT}), AXIS_FLOORS.current);
    fit(PLOT_VOLTAGE, peak({CH_CELL_VOLTAGE, CH_BREAKTHROUGH}), AXIS_FLOORS.voltage);
    fit(PLOT_POWER, peak({CH_POWER}), AXIS_FLOORS.power);
}

void PlotArea::_set_span(double lo, double hi) {
    // A single sample has no span; show one second from it.
    if (!(hi > lo)) hi = lo + 1.0;
    const double pad = (hi - lo) * VIEW_MARGIN;
    rects_[PLOT_CURRENT]->axis(QCPAxis::atBottom)->setRange(lo - pad, hi + pad);
}

void PlotArea::_on_x_changed(int source, const QCPRange& range) {
    if (linking_) return;
    linking_ = true;
    for (int p = 0; p < PLOT_COUNT; ++p)
        if (p != source) rects_[std::size_t(p)]->axis(QCPAxis::atBottom)->setRange(range);
    linking_ = false;
    if (plot_->by_operator()) emit panned();
}

void PlotArea::set_window(std::optional<double> seconds) {
    window_ = seconds;
    if (!seconds) {
        follow_ = false;
        show_whole();
    }
}

void PlotArea::set_follow(bool follow) {
    follow_ = follow;
}

void PlotArea::show_whole() {
    const double end = rec_.empty() ? 1.0 : rec_[CH_T].back();
    _set_span(0.0, std::max(end, 1.0));
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

// ---- traces ---------------------------------------------------------------------------------

void PlotArea::_load_traces(qsizetype start) {
    const qsizetype size = rec_.size();
    const qsizetype n = size - start;
    const Ring& t = rec_[CH_T];
    std::vector<double> keys(static_cast<std::size_t>(n));
    std::vector<double> values(static_cast<std::size_t>(n));
    t.copy(start, n, keys.data());
    for (const TraceSpec& s : TRACES) {
        rec_[s.channel].copy(start, n, values.data());
        QVector<QCPGraphData> data(n);
        for (qsizetype k = 0; k < n; ++k)
            data[k] = QCPGraphData(keys[std::size_t(k)], values[std::size_t(k)]);
        traces_[std::size_t(s.channel)]->data()->set(data, true);
    }
    held_ = n;
    held_first_t_ = n > 0 ? keys.front() : 0.0;
    if (n > 0) held_last_ = rec_.row(size - 1);
    reload_ = false;
}

void PlotArea::_sync_traces(qsizetype n) {
    const qsizetype size = rec_.size();
    const qsizetype start = size - n;
    if (n <= 0) {
        for (const TraceSpec& s : TRACES)
            traces_[std::size_t(s.channel)]->data()->clear();
        held_ = 0;
        reload_ = false;
        return;
    }
    const Ring& t = rec_[CH_T];
    // Find the newest sample the traces hold; it must still be in the recording as it was.
    // Older held samples may have left the recording's ring already; they leave the traces
    // below with everything before the window.
    bool same = !reload_ && held_ > 0;
    qsizetype last = -1;
    if (same) {
        last = rec_.since(held_last_[CH_T]);
        same = last < size && t[last] == held_last_[CH_T];
        for (const TraceSpec& s : TRACES)
            same = same && rec_[s.channel][last] == held_last_[s.channel];
        const qsizetype first = last - held_ + 1;
        // The window may not reach further back than what is held, nor start after it.
        same = same && start <= last + 1 && (first < 0 ? true : t[first] == held_first_t_ && first <= start);
    }
    if (!same) {
        _load_traces(start);
        return;
    }
    if (start > last - held_ + 1) {
        for (const TraceSpec& s : TRACES) {
            if (start <= last)
                traces_[std::size_t(s.channel)]->data()->removeBefore(t[start]);
            else
                traces_[std::size_t(s.channel)]->data()->clear();
        }
        held_ = start <= last ? last - start + 1 : 0;
        held_first_t_ = t[start];
        // Equal stamps at the cut would have stayed; start over rather than hold extra samples.
        if (traces_[CH_CELL_CURRENT]->data()->size() != held_) {
            _load_traces(start);
            return;
        }
    }
    const qsizetype fresh = size - (last + 1);
    if (fresh > 0) {
        std::vector<double> keys(static_cast<std::size_t>(fresh));
        std::vector<double> values(static_cast<std::size_t>(fresh));
        t.copy(last + 1, fresh, keys.data());
        for (const TraceSpec& s : TRACES) {
            rec_[s.channel].copy(last + 1, fresh, values.data());
            QVector<QCPGraphData> data(fresh);
            for (qsizetype k = 0; k < fresh; ++k)
                data[k] = QCPGraphData(keys[std::size_t(k)], values[std::size_t(k)]);
            traces_[std::size_t(s.channel)]->data()->add(data, true);
        }
        held_ += fresh;
        held_last_ = rec_.row(size - 1);
    }
}

// ---- wash and markers -----------------------------------------------------------------------

void PlotArea::note_phase(double t, int phase) {
    if (!washes_.empty()) {
        WashEntry& newest = washes_.back();
        if (newest.phase == phase) return;
        newest.end = t;
    }
    washes_.push_back({phase, t, t, phase_brush(phase)});
    if (qsizetype(washes_.size()) > WASH_LIMIT) washes_.pop_front();
}

QImage PlotArea::wash_row() const {
    const QRect area = rects_[PLOT_CURRENT]->rect();
    QCPAxis* x = rects_[PLOT_CURRENT]->axis(QCPAxis::atBottom);
    const int width = std::max(1, area.width());
    std::vector<float> r(std::size_t(width), 0.f), g(r), b(r), a(r);
    for (const WashEntry& w : washes_) {
        if (!w.fill) continue;
        const QColor c = w.fill->color();
        const double x0 = std::clamp(x->coordToPixel(w.start) - area.left(), 0.0, double(width));
        const double x1 = std::clamp(x->coordToPixel(w.end) - area.left(), 0.0, double(width));
        // Each pixel column gets the band's colour by the part of it the band covers, laid
        // over what is there (two bands meet inside one column at every phase change).
        for (int px = int(std::floor(std::min(x0, x1))); px < int(std::ceil(std::max(x0, x1))) && px < width;
             ++px) {
            const double cover =
                std::min(double(px + 1), std::max(x0, x1)) - std::max(double(px), std::min(x0, x1));
            if (cover <= 0) continue;
            const float alpha = float(c.alphaF() * cover);
            const std::size_t i = std::size_t(px);
            r[i] = float(c.redF()) * alpha + r[i] * (1 - alpha);
            g[i] = float(c.greenF()) * alpha + g[i] * (1 - alpha);
            b[i] = float(c.blueF()) * alpha + b[i] * (1 - alpha);
            a[i] = alpha + a[i] * (1 - alpha);
        }
    }
    QImage row(width, 1, QImage::Format_ARGB32_Premultiplied);
    auto* line = reinterpret_cast<QRgb*>(row.scanLine(0));
    auto byte = [](float v) { return int(std::lround(std::clamp(v, 0.f, 1.f) * 255.f)); };
    for (std::size_t i = 0; i < std::size_t(width); ++i)
        line[i] = qRgba(byte(r[i]), byte(g[i]), byte(b[i]), byte(a[i]));
    return row;
}

void PlotArea::add_marker(double t, const QString& text, std::string_view token) {
    const QPen pen = marker_pen(token); // an unknown token fails here, before anything is drawn
    auto* line = new QCPItemStraightLine(plot_);
    line->setLayer(QStringLiteral("marks"));
    bind(line, rects_[PLOT_CURRENT]);
    line->setPen(pen);
    line->point1->setCoords(t, 0.0);
    line->point2->setCoords(t, 1.0);
    auto* label = new TextTag(plot_);
    label->setLayer(QStringLiteral("marks"));
    bind(label, rects_[PLOT_CURRENT]);
    label->set_text(text, marker_label_color(token));
    label->set_padding(3);
    label->set_frame(Qt::NoPen, QBrush(tint("screen", 200)));
    // Near the top: at 0.92 of the line's visible length from the bottom, right of the line,
    // or left of it where the right edge would cut it (a marker set while following).
    label->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
    label->position->setCoords(t, 1.0 - 0.92);
    label->set_anchor(0.0, 0.5);
    label->set_flip_to_fit(true);
    markers_.push_back({line, label});
    if (qsizetype(markers_.size()) > MARKER_LIMIT) {
        plot_->removeItem(markers_.front().line);
        plot_->removeItem(markers_.front().label);
        markers_.pop_front();
    }
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

void PlotArea::clear() {
    for (const Marker& m : markers_) {
        plot_->removeItem(m.line);
        plot_->removeItem(m.label);
    }
    washes_.clear();
    markers_.clear();
    // The recording is cleared or replaced along with the plots: hand the traces everything
    // afresh at the next redraw.
    reload_ = true;
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

// ---- faces and readings ---------------------------------------------------------------------

void PlotArea::set_expert(bool expert) {
    if (expert == expert_ && laid_out_) return;
    _lay_out_face(expert);
}

void PlotArea::_lay_out_face(bool expert) {
    expert_ = expert;
    QCPLayoutGrid* grid = plot_->plotLayout();
    for (QCPAxisRect* rect : rects_)
        if (rect->layout() == grid) grid->take(rect);
    grid->simplify();
    const int shown = expert ? PLOT_COUNT : 2;
    for (int p = 0; p < shown; ++p)
        grid->addElement(p, 0, rects_[std::size_t(p)]);
    for (int p = 0; p < PLOT_COUNT; ++p) {
        QCPAxisRect* rect = rects_[std::size_t(p)];
        const bool on = p < shown;
        const bool lowest = p == shown - 1;
        rect->setVisible(on);
        readings_[std::size_t(p)]->setVisible(on);
        // Only the lowest plot carries the time numbers and title; the others keep their
        // tick marks as a graticule on a 6-pixel axis.
        QCPAxis* x = rect->axis(QCPAxis::atBottom);
        x->setTickLabels(lowest);
        x->setLabel(lowest ? QStringLiteral("Zeit [s]") : QString());
        rect->setAutoMargins(lowest ? QCP::msBottom : QCP::msNone);
        rect->setMargins(QMargins(LEFT_AXIS_WIDTH, 1, 1, PLOT_GAP));
    }
    hover_->set_laid_out(shown);
    cursor_lines_->set_laid_out(shown);
    if (cursor_box_) cursor_box_->set_expert(expert);
    if (plane_) {
        // A plane nobody placed yet must not turn into a window of its own.
        if (plane_->parentWidget())
            plane_->setVisible(expert);
        else if (!expert)
            plane_->hide();
        else
            plane_->setAttribute(Qt::WA_WState_ExplicitShowHide, false);
    }
    laid_out_ = true;
    plot_->lay_out();
    plot_->replot(QCustomPlot::rpQueuedReplot);
    _place_readings();
}

void PlotArea::set_full_scale(std::optional<double> amps) {
    full_scale_ = amps;
    // The current reading's percentage follows at once, also while no samples arrive.
    QLabel* label = readings_[PLOT_CURRENT];
    const QString html = reading_html(PLOT_CURRENT, last_row_, full_scale_);
    if (label->text() != html) label->setText(html);
}

void PlotArea::show_readouts(const std::optional<PhysRow>& row) {
    last_row_ = row;
    for (int p = 0; p < PLOT_COUNT; ++p) {
        QLabel* label = readings_[std::size_t(p)];
        const QString html = reading_html(PlotId(p), row, full_scale_);
        if (label->text() != html) label->setText(html);
    }
    _place_readings();
}

void PlotArea::_place_readings() {
    for (int p = 0; p < PLOT_COUNT; ++p) {
        QLabel* label = readings_[std::size_t(p)];
        if (label->isHidden()) continue;
        // The reading stands where its plot's paper begins, 2 pixels higher.
        const int paper_top = rects_[std::size_t(p)]->rect().top();
        const int y = column_->mapFrom(this, plot_->mapTo(this, QPoint(0, paper_top))).y() - 2;
        label->move(0, std::max(0, y));
        label->resize(READOUT_WIDTH, label->sizeHint().height());
    }
}

} // namespace kelvra
