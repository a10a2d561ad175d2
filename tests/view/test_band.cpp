// The band of a dense trace is worked out per segment for every pixel column its pen reaches.
// The quick form reads each rim of the segment's capsule at the one point of the column where
// it is extreme; here the plain form, each extreme of each column searched along the segment on
// its own, is kept as the reference it must match on traces of every shape the plots meet.

#include "view/trace.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

using namespace kelvra;

namespace {

long ref_column_of(double x) {
    return long(std::floor(x + 0.5));
}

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

    Columns(double x_min, double x_max) : base(ref_column_of(x_min)) {
        const std::size_t n = std::size_t(ref_column_of(x_max) - base + 1);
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
    const long cs = ref_column_of(xs);
    const long ce = ref_column_of(xe);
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

QVector<QRectF> reference_band(const QVector<QPointF>& lines, double pen_width, double x_min, double x_max) {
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

// A trace of n points over 100 px: noise of the given spread, jumps now and then, level
// stretches, points on one x (a vertical edge) and gaps.
QVector<QPointF> trace(unsigned seed, int n, double spread) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    QVector<QPointF> v;
    double y = 50.0;
    for (int k = 0; k < n; ++k) {
        const double x = 100.0 * k / n;
        const double pick = u(g);
        if (pick < 0.02)
            y = 10.0 + 80.0 * u(g);
        else if (pick < 0.04)
            v << QPointF(x, y), y += 30.0 * (u(g) - 0.5);
        else if (pick < 0.05)
            v << QPointF(qQNaN(), qQNaN());
        else if (pick > 0.3)
            y += spread * (u(g) - 0.5);
        v << QPointF(x, y);
    }
    return v;
}

} // namespace

class TestBand : public QObject {
    Q_OBJECT
private slots:
    void matches_the_plain_form_data() {
        QTest::addColumn<QVector<QPointF>>("lines");
        QTest::addColumn<double>("pen");
        for (double pen : {2.4, 1.8, 1.6, 1.4, 0.5}) {
            for (unsigned seed : {1u, 2u, 3u}) {
                QTest::addRow("pen %.1f following %u", pen, seed) << trace(seed, 150, 3.0) << pen;
                QTest::addRow("pen %.1f zig-zag %u", pen, seed) << trace(seed, 400, 40.0) << pen;
                QTest::addRow("pen %.1f whole %u", pen, seed) << trace(seed, 5000, 8.0) << pen;
            }
            QVector<QPointF> step;
            for (int k = -60; k <= 60; ++k)
                step << QPointF(50.3 + 0.5 * k, k < 0 ? 80.0 : 20.0);
            QTest::addRow("pen %.1f step", pen) << step << pen;
            QTest::addRow("pen %.1f edge", pen)
                << QVector<QPointF>{{10, 80}, {20, 80}, {20, 20}, {30, 20}} << pen;
            // Lone points between gaps, two of them on the edges of the narrower view.
            const double nan = qQNaN();
            QTest::addRow("pen %.1f lone", pen)
                << QVector<QPointF>{{12.2, 40}, {nan, nan}, {20.5, 70}, {nan, 1},  {37.4, 30},
                                    {37.9, 30}, {nan, nan}, {60, 55},   {nan, nan}}
                << pen;
            // Segments across both edges of the narrower view, one upright on each.
            QTest::addRow("pen %.1f across", pen)
                << QVector<QPointF>{{19.9, 10}, {20.5, 60}, {20.5, 20}, {21.1, 90}, {40, 45},
                                    {59.6, 90}, {60, 30},   {60, 70},   {60.4, 10}, {61, 50}}
                << pen;
        }
    }
    void matches_the_plain_form() {
        QFETCH(QVector<QPointF>, lines);
        QFETCH(double, pen);
        for (const auto& [lo, hi] : {std::pair{0.0, 100.0}, std::pair{20.5, 60.0}}) {
            const QVector<QRectF> quick = band_columns(lines, pen, lo, hi);
            const QVector<QRectF> plain = reference_band(lines, pen, lo, hi);
            QCOMPARE(quick.size(), plain.size());
            QVERIFY(!quick.isEmpty());
            for (qsizetype k = 0; k < quick.size(); ++k)
                QVERIFY2(quick[k] == plain[k],
                         qPrintable(QString::asprintf("rectangle %lld differs", qlonglong(k))));
        }
    }
};

QTEST_MAIN(TestBand)
#include "test_band.moc"
