#include "view/trace.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace kelvra {

Trace::Trace(QCPAxis* key_axis, QCPAxis* value_axis) : QCPGraph(key_axis, value_axis) {
    setAdaptiveSampling(true);
    setLineStyle(QCPGraph::lsLine);
    setSelectable(QCP::stNone);
    setAntialiased(true);
}

void Trace::drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const {
    const QPen pen = painter->pen();
    QCPAxis* key = keyAxis();
    if (pen.style() == Qt::NoPen || pen.color().alpha() == 0 || !key ||
        key->orientation() != Qt::Horizontal || key->rangeReversed() || pen.widthF() <= 1.0) {
        QCPGraph::drawLinePlot(painter, without_level_runs(lines));
        return;
    }
    const QRect area = key->axisRect()->rect();
    const double reach = pen.widthF() + 1.0;
    const double x_min = area.left() - reach;
    const double x_max = area.right() + reach;
    if (!denser_than_pixels(lines, x_min, x_max)) {
        QCPGraph::drawLinePlot(painter, without_level_runs(lines));
        return;
    }
    applyDefaultAntialiasingHint(painter);
    painter->setPen(Qt::NoPen);
    painter->setBrush(pen.color());
    painter->drawRects(band_columns(lines, pen.widthF(), x_min, x_max));
    painter->setBrush(Qt::NoBrush);
    painter->setPen(pen);
}

QVector<QPointF> without_level_runs(const QVector<QPointF>& lines) {
    // A setpoint or a breakthrough setting stays level for minutes: its thousands of points
    // on one height draw the same line, and the same dashes, as the two at its ends.
    QVector<QPointF> out;
    out.reserve(lines.size());
    const qsizetype n = lines.size();
    for (qsizetype k = 0; k < n; ++k) {
        const double y = lines[k].y();
        const bool inner = k > 0 && k + 1 < n && lines[k - 1].y() == y && lines[k + 1].y() == y;
        if (!inner) out.push_back(lines[k]);
    }
    return out;
}

// Pixel column of an x: columns are centred on whole numbers, where the painter's
// half-pixel shift for antialiasing puts the centres of the device's pixels.
long column_of(double x) {
    return long(std::floor(x + 0.5));
}

bool denser_than_pixels(const QVector<QPointF>& lines, double x_min, double x_max) {
    qsizetype count = 0;
    double first = 0, last = 0;
    for (const QPointF& p : lines) {
        if (!std::isfinite(p.x()) || !std::isfinite(p.y()) || p.x() < x_min || p.x() > x_max) continue;
        if (count == 0) first = p.x();
        last = p.x();
        ++count;
    }
    if (count < 2) return false;
    return count > column_of(last) - column_of(first) + 1;
}

namespace {

// How far into a pixel column the pen must reach before the column counts as covered: a
// stroke that grazes a column's edge lights it faintly, one that covers a quarter of it
// visibly. With whole columns, this keeps a vertical edge at least as heavy as the pen (less
// half a pixel) wherever it falls between the pixels, and at most one pixel heavier.
constexpr double INSET = 0.25;

// What a stroke of radius r around the segment p-q (p.x <= q.x) reaches over a strip of a
// pixel column: its lowest and its highest y. The stroke is a capsule, the segment's two end
// discs joined by the lines offset by r across it. The capsule is convex, so its upper rim is
// a concave function of x and its lower rim a convex one: over a strip, each has its extreme
// where the capsule's own top (bottom) lies, or else at the strip's edge nearest to that. So a
// column costs one evaluation of a rim, at most one root. The slope and the offsets are the
// same for every column the segment touches: worked out once, and only for a segment that
// widens some column at all.
struct Reach {
    QPointF p, q;
    double r, rr, m = 0, shift = 0, lift = 0;
    bool vertical;

    Reach(QPointF p_, QPointF q_, double r_)
        : p(p_), q(q_), r(r_), rr(r_ * r_), vertical(q_.x() - p_.x() <= 1e-9) {
        if (vertical) return;
        m = (q.y() - p.y()) / (q.x() - p.x());
        const double norm = std::sqrt(1.0 + m * m);
        shift = r * m / norm; // how far the upper offset line's ends lie left of the points
        lift = r * norm;      // how far above (below) the segment the offset lines run
    }
    double arc(double d) const { return std::sqrt(std::max(0.0, rr - d * d)); }
    double line(double x) const { return p.y() + m * (x - p.x()); }

    // Over the strip xa..xb, of which lo..hi (lo <= hi) lies within the pen's reach in x. A
    // vertical segment holds every height between its ends at one x.
    double highest(double xa, double xb, double lo, double hi) const {
        if (vertical) return std::max(p.y(), q.y()) + arc(std::max({0.0, xa - p.x(), p.x() - xb}));
        // The capsule's top is the top of the higher end's disc (anywhere along a level segment).
        const double x = std::clamp(m >= 0 ? q.x() : p.x(), lo, hi);
        if (x < p.x() - shift) return p.y() + arc(x - p.x());
        if (x > q.x() - shift) return q.y() + arc(x - q.x());
        return line(x) + lift;
    }
    double lowest(double xa, double xb, double lo, double hi) const {
        if (vertical) return std::min(p.y(), q.y()) - arc(std::max({0.0, xa - p.x(), p.x() - xb}));
        const double x = std::clamp(m >= 0 ? p.x() : q.x(), lo, hi);
        if (x < p.x() + shift) return p.y() - arc(x - p.x());
        if (x > q.x() + shift) return q.y() - arc(x - q.x());
        return line(x) - lift;
    }
};

// Top and bottom of the band in each pixel column: what the pen reaches in the column.
struct Columns {
    long base = 0;
    std::vector<double> top, bottom;

    Columns(double x_min, double x_max) : base(column_of(x_min)) {
        const std::size_t n = std::size_t(column_of(x_max) - base + 1);
        top.assign(n, std::numeric_limits<double>::infinity());
        bottom.assign(n, -std::numeric_limits<double>::infinity());
    }
    // Every column the pen reaches from this segment, on either side of it as well.
    void segment(QPointF p, QPointF q, double r) {
        if (q.x() < p.x()) std::swap(p, q);
        const long first = long(std::ceil(p.x() - r - 0.5 + INSET));
        const long last = std::min(long(std::floor(q.x() + r + 0.5 - INSET)), base + long(top.size()) - 1);
        // The pen never reaches beyond the segment's own heights widened by its radius: where
        // a column already spans that on a side, this segment changes nothing there (most
        // segments of a dense zig-zag, on at least one side).
        const double low = std::min(p.y(), q.y()) - r, high = std::max(p.y(), q.y()) + r;
        std::optional<Reach> reach;
        for (long c = std::max(first, base); c <= last; ++c) {
            const std::size_t i = std::size_t(c - base);
            const bool up = low < top[i], down = high > bottom[i];
            if (!up && !down) continue;
            const double xa = double(c) - 0.5 + INSET, xb = double(c) + 0.5 - INSET;
            const double lo = std::max(xa, p.x() - r), hi = std::min(xb, q.x() + r);
            if (lo > hi) continue;
            if (!reach) reach.emplace(p, q, r);
            if (up) top[i] = std::min(top[i], reach->lowest(xa, xb, lo, hi));
            if (down) bottom[i] = std::max(bottom[i], reach->highest(xa, xb, lo, hi));
        }
    }
};

QPointF at_x(QPointF p, QPointF q, double x) {
    if (q.x() == p.x()) return {x, p.y()};
    return {x, p.y() + (q.y() - p.y()) * (x - p.x()) / (q.x() - p.x())};
}

// One run of finite points, [a, b) of lines.
void band_run(const QVector<QPointF>& lines, qsizetype a, qsizetype b, double r, double x_min, double x_max,
              QVector<QRectF>& out) {
    Columns cols(x_min, x_max);
    bool any = false;
    QPointF first, last;
    auto take = [&](QPointF p, QPointF q) {
        if (!any) first = p;
        last = q;
        any = true;
        cols.segment(p, q, r);
    };
    if (b - a == 1) {
        const QPointF p = lines[a];
        if (p.x() >= x_min && p.x() <= x_max) take(p, p);
    }
    for (qsizetype k = a; k + 1 < b; ++k) {
        QPointF p = lines[k];
        QPointF q = lines[k + 1];
        if (q.x() < x_min || p.x() > x_max) continue;
        if (p.x() < x_min) p = at_x(p, q, x_min);
        if (q.x() > x_max) q = at_x(p, q, x_max);
        take(p, q);
    }
    if (!any) return;

    const double xs = first.x(), xe = last.x();
    const long cs = column_of(xs);
    const long ce = column_of(xe);
    // The end columns also carry the square caps, which reach the pen's radius above and
    // below the end points wherever they lie in the column.
    for (const auto& [c, y] : {std::pair{cs, first.y()}, std::pair{ce, last.y()}}) {
        const std::size_t i = std::size_t(c - cols.base);
        if (i >= cols.top.size()) continue;
        cols.top[i] = std::min(cols.top[i], y - r);
        cols.bottom[i] = std::max(cols.bottom[i], y + r);
    }
    for (long c = cs; c <= ce; ++c) {
        const std::size_t i = std::size_t(c - cols.base);
        if (i >= cols.top.size()) break;
        const double top = cols.top[i];
        const double bottom = cols.bottom[i];
        if (!std::isfinite(top) || !std::isfinite(bottom)) continue;
        const double center = double(c);
        // Square caps, as the stroke would draw them: the band reaches the pen's radius past
        // the first and the last point.
        const double left = c == cs ? std::min(center - 0.5, xs - r) : center - 0.5;
        const double right = c == ce ? std::max(center + 0.5, xe + r) : center + 0.5;
        // A level stretch is one rectangle over all its columns.
        if (c > cs && !out.isEmpty() && out.back().top() == top && out.back().bottom() == bottom &&
            out.back().right() == left) {
            out.back().setRight(right);
            continue;
        }
        out.push_back(QRectF(QPointF(left, top), QPointF(right, bottom)));
    }
}

} // namespace

QVector<QRectF> band_columns(const QVector<QPointF>& lines, double pen_width, double x_min, double x_max) {
    QVector<QRectF> out;
    if (!(x_max >= x_min) || !std::isfinite(x_min) || !std::isfinite(x_max)) return out;
    const double r = std::max(0.0, pen_width) / 2.0;
    const qsizetype n = lines.size();
    qsizetype k = 0;
    while (k < n) {
        while (k < n && !(std::isfinite(lines[k].x()) && std::isfinite(lines[k].y())))
            ++k;
        const qsizetype a = k;
        while (k < n && std::isfinite(lines[k].x()) && std::isfinite(lines[k].y()))
            ++k;
        if (k > a) band_run(lines, a, k, r, x_min, x_max, out);
    }
    return out;
}

} // namespace kelvra
