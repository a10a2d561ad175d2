#include "view/trace.h"

#include <algorithm>
#include <cmath>
#include <limits>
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

// Extent of the line in each pixel column, with where its top and bottom lie.
struct Columns {
    long base = 0;
    std::vector<double> lo, hi, x_lo, x_hi;

    Columns(double x_min, double x_max) : base(column_of(x_min)) {
        const std::size_t n = std::size_t(column_of(x_max) - base + 1);
        lo.assign(n, std::numeric_limits<double>::infinity());
        hi.assign(n, -std::numeric_limits<double>::infinity());
        x_lo.assign(n, 0.0);
        x_hi.assign(n, 0.0);
    }
    void extend(long c, double x, double y) {
        const std::size_t i = std::size_t(c - base);
        if (i >= lo.size()) return;
        if (y < lo[i]) {
            lo[i] = y;
            x_lo[i] = x;
        }
        if (y > hi[i]) {
            hi[i] = y;
            x_hi[i] = x;
        }
    }
    void segment(QPointF p, QPointF q) {
        const long cp = column_of(p.x());
        const long cq = column_of(q.x());
        if (cp == cq || q.x() <= p.x()) {
            extend(cp, p.x(), p.y());
            extend(cq, q.x(), q.y());
            return;
        }
        // The segment's heights where it enters and leaves each column it crosses.
        const double slope = (q.y() - p.y()) / (q.x() - p.x());
        for (long c = cp; c <= cq; ++c) {
            const double xa = std::max(p.x(), double(c) - 0.5);
            const double xb = std::min(q.x(), double(c) + 0.5);
            extend(c, xa, p.y() + slope * (xa - p.x()));
            extend(c, xb, p.y() + slope * (xb - p.x()));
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
    double xs = 0, xe = 0;
    auto take = [&](QPointF p, QPointF q) {
        if (!any) xs = p.x();
        xe = q.x();
        any = true;
        cols.segment(p, q);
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

    const long cs = column_of(xs);
    const long ce = column_of(xe);
    const long reach = long(std::ceil(r + 0.5));
    for (long c = cs; c <= ce; ++c) {
        const std::size_t i = std::size_t(c - cols.base);
        const double center = double(c);
        if (!std::isfinite(cols.lo[i]) && c > cs) { // a column the line skipped: carry on level
            cols.lo[i] = cols.lo[i - 1];
            cols.hi[i] = cols.hi[i - 1];
            cols.x_lo[i] = cols.x_hi[i] = center;
        }
        double top = cols.lo[i] - r;
        double bottom = cols.hi[i] + r;
        // The pen reaches into the neighbouring columns: their extremes widen this one by
        // what a disc of the pen's radius around them covers at this column's centre.
        for (long d = -reach; d <= reach; ++d) {
            const long c2 = c + d;
            if (d == 0 || c2 < cs || c2 > ce) continue;
            const std::size_t j = std::size_t(c2 - cols.base);
            const double dl = std::abs(cols.x_lo[j] - center);
            if (dl < r) top = std::min(top, cols.lo[j] - std::sqrt(r * r - dl * dl));
            const double dh = std::abs(cols.x_hi[j] - center);
            if (dh < r) bottom = std::max(bottom, cols.hi[j] + std::sqrt(r * r - dh * dh));
        }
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
