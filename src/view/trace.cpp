#include "view/trace.h"

#include <algorithm>
#include <cmath>
#include <limits>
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

// The lowest y a stroke of radius r around the segment p-q (p.x <= q.x) reaches over the
// strip xa <= x <= xb, or +infinity when it does not reach the strip. Every point s of the
// segment reaches y(s) - sqrt(r^2 - d^2) there, d being its distance from the strip; that is
// convex along the segment, so each of its three pieces (left of, in, right of the strip)
// has its least value at its stationary point or at an end.
double lowest_reach(QPointF p, QPointF q, double r, double xa, double xb) {
    const double lo = std::max(p.x(), xa - r);
    const double hi = std::min(q.x(), xb + r);
    if (lo > hi) return std::numeric_limits<double>::infinity();
    const double dx = q.x() - p.x();
    if (dx <= 1e-9) { // vertical: every height between the ends at one x
        const double d = std::max({0.0, xa - p.x(), p.x() - xb});
        return std::min(p.y(), q.y()) - std::sqrt(std::max(0.0, r * r - d * d));
    }
    const double m = (q.y() - p.y()) / dx;
    const double norm = std::sqrt(1.0 + m * m);
    auto y_at = [&](double x) { return p.y() + m * (x - p.x()); };
    double best = std::numeric_limits<double>::infinity();
    // Inside the strip: the line less the radius, least at one end.
    const double ia = std::max(lo, xa), ib = std::min(hi, xb);
    if (ia <= ib) best = std::min(y_at(ia), y_at(ib)) - r;
    // Left of the strip, s = xa - u: y(xa) - m u - sqrt(r^2 - u^2), stationary at u = r m / norm.
    if (lo < xa) {
        const double u_min = std::max(0.0, xa - std::min(hi, xa));
        const double u_max = std::min(r, xa - lo);
        const double u = std::clamp(m > 0 ? r * m / norm : 0.0, u_min, u_max);
        best = std::min(best, y_at(xa) - m * u - std::sqrt(std::max(0.0, r * r - u * u)));
    }
    // Right of the strip, s = xb + u: y(xb) + m u - sqrt(r^2 - u^2), stationary at u = -r m / norm.
    if (hi > xb) {
        const double u_min = std::max(0.0, std::max(lo, xb) - xb);
        const double u_max = std::min(r, hi - xb);
        const double u = std::clamp(m < 0 ? -r * m / norm : 0.0, u_min, u_max);
        best = std::min(best, y_at(xb) + m * u - std::sqrt(std::max(0.0, r * r - u * u)));
    }
    return best;
}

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
        const long last = long(std::floor(q.x() + r + 0.5 - INSET));
        const QPointF pm(p.x(), -p.y()), qm(q.x(), -q.y());
        // The pen never reaches beyond the segment's own heights widened by its radius: where
        // a column already spans that, this segment changes nothing there (most segments of a
        // dense zig-zag).
        const double low = std::min(p.y(), q.y()) - r, high = std::max(p.y(), q.y()) + r;
        for (long c = std::max(first, base); c <= last; ++c) {
            const std::size_t i = std::size_t(c - base);
            if (i >= top.size()) break;
            if (low >= top[i] && high <= bottom[i]) continue;
            const double xa = double(c) - 0.5 + INSET, xb = double(c) + 0.5 - INSET;
            if (low < top[i]) top[i] = std::min(top[i], lowest_reach(p, q, r, xa, xb));
            if (high > bottom[i]) bottom[i] = std::max(bottom[i], -lowest_reach(pm, qm, r, xa, xb));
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
