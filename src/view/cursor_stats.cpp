#include "view/cursor_stats.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvra {

namespace {

// Where an instant falls: the sample at or before it and how far towards the next one.
struct Cut {
    qsizetype k;
    double frac;
};

Cut cut_at(const Ring& t, double time) {
    const qsizetype n = t.size();
    if (n == 1 || time <= t[0]) return {0, 0.0};
    if (time >= t[n - 1]) return {n - 1, 0.0};
    // The first sample after the instant; the one before it is at or before it.
    const qsizetype after = std::upper_bound(t.begin(), t.end(), time) - t.begin();
    const qsizetype k = after - 1;
    const double span = t[after] - t[k];
    return {k, span > 0 ? (time - t[k]) / span : 0.0};
}

double value_at(const Ring& v, Cut c) {
    if (c.frac == 0.0) return v[c.k];
    return v[c.k] + c.frac * (v[c.k + 1] - v[c.k]);
}

// The running integral up to the instant: the sum to sample k plus the trapezoid from there,
// unless that interval lacks a value (then it added nothing to any of the sums).
double sum_at(const Ring& sum, const Ring& v, const Ring& t, Cut c, bool missing) {
    if (c.frac == 0.0 || missing) return sum[c.k];
    const double dt = c.frac * (t[c.k + 1] - t[c.k]);
    return sum[c.k] + 0.5 * (v[c.k] + value_at(v, c)) * dt;
}

constexpr double INF = std::numeric_limits<double>::infinity();

void reserve(Ring& ring) {
    // The first push reserves the ring's whole storage; clearing keeps it.
    ring.push(0.0);
    ring.clear();
}

} // namespace

CursorIndex::CursorIndex(qsizetype maxlen)
    : q_(maxlen), e_(maxlen), w_(maxlen),
      blocks_(std::size_t(std::max<qsizetype>(maxlen, 1) / CURSOR_BLOCK + 2)) {
    for (Ring* r : {&q_, &e_, &w_})
        reserve(*r);
}

void CursorIndex::clear() {
    q_.clear();
    e_.clear();
    w_.clear();
    appended_ = 0;
    newest_.reset();
}

void CursorIndex::append(double t, double current, double voltage, double power) {
    double dt = 0.0;
    if (newest_) {
        const auto& [t0, i0, u0, p0] = *newest_;
        dt = t - t0;
        const double dq = 0.5 * (i0 + current) * dt, de = 0.5 * (p0 + power) * dt,
                     dw = 0.5 * (u0 + voltage) * dt;
        if (std::isfinite(dq) && std::isfinite(de) && std::isfinite(dw)) {
            q_.push(q_.back() + dq);
            e_.push(e_.back() + de);
            w_.push(w_.back() + dw);
        } else {
            // A value that was not measured (NaN) must not spoil every sum after it: the
            // intervals on either side add nothing, and the block is marked so that a
            // reading walks it and counts them as not covered.
            q_.push(q_.back());
            e_.push(e_.back());
            w_.push(w_.back());
            dt = INF;
        }
    } else {
        q_.push(0.0);
        e_.push(0.0);
        w_.push(0.0);
    }
    Block& b = blocks_[std::size_t(appended_ / CURSOR_BLOCK) % blocks_.size()];
    if (appended_ % CURSOR_BLOCK == 0) b = {INF, -INF, dt};
    if (std::isfinite(current)) {
        b.min_i = std::min(b.min_i, current);
        b.max_i = std::max(b.max_i, current);
    }
    b.max_dt = std::max(b.max_dt, dt);
    ++appended_;
    newest_ = std::array<double, 4>{t, current, voltage, power};
}

void CursorIndex::sync(const Recording& rec) {
    if (rec.maxlen() != q_.capacity()) *this = CursorIndex(rec.maxlen());
    const qsizetype n = rec.size();
    const Ring& t = rec[CH_T];
    const Ring& i = rec[CH_CELL_CURRENT];
    const Ring& u = rec[CH_CELL_VOLTAGE];
    const Ring& p = rec[CH_POWER];
    qsizetype from = 0;
    if (newest_ && n > 0) {
        // The newest sample indexed must still be in the recording, at the place that makes
        // both sequences line up once the fresh samples are appended.
        const auto& [t0, i0, u0, p0] = *newest_;
        const qsizetype last = rec.since(t0);
        const qsizetype fresh = n - 1 - last;
        const bool same = last < n && t[last] == t0 && i[last] == i0 && u[last] == u0 && p[last] == p0 &&
                          std::min(rec.maxlen(), size() + fresh) == n;
        from = same ? last + 1 : 0;
    }
    if (from == 0) clear();
    for (qsizetype k = from; k < n; ++k)
        append(t[k], i[k], u[k], p[k]);
}

std::optional<CursorReading> CursorIndex::read(const Recording& rec, double ta, double tb) const {
    const qsizetype n = rec.size();
    if (n == 0 || size() != n) return std::nullopt;
    const Ring& t = rec[CH_T];
    const Ring& cur = rec[CH_CELL_CURRENT];
    const Ring& volt = rec[CH_CELL_VOLTAGE];
    const Ring& ctrl = rec[CH_CTRL_VOLTAGE];
    const Ring& pow = rec[CH_POWER];
    const double first = t[0], last = t[n - 1];
    ta = std::clamp(ta, first, last);
    tb = std::clamp(tb, first, last);

    auto point = [&](double time, Cut c) {
        return CursorPoint{time, value_at(cur, c), value_at(volt, c), value_at(ctrl, c), value_at(pow, c)};
    };
    const Cut ca = cut_at(t, ta);
    const Cut cb = cut_at(t, tb);
    CursorReading r;
    r.a = point(ta, ca);
    r.b = point(tb, cb);
    r.dt = tb - ta;
    r.d_current = r.b.current - r.a.current;
    r.d_voltage = r.b.cell_voltage - r.a.cell_voltage;
    if (std::fabs(r.d_current) >= RESISTANCE_MIN_DI) r.resistance = r.d_voltage / r.d_current;

    const bool swapped = tb < ta;
    const double tlo = swapped ? tb : ta, thi = swapped ? ta : tb;
    const Cut lo = swapped ? cb : ca, hi = swapped ? ca : cb;
    const CursorPoint& plo = swapped ? r.b : r.a;
    const CursorPoint& phi = swapped ? r.a : r.b;

    // An interval without one of its values was never added to the sums.
    auto missing = [&](qsizetype j) {
        return !std::isfinite(cur[j] + cur[j + 1] + pow[j] + pow[j + 1] + volt[j] + volt[j + 1]);
    };
    const bool lo_missing = lo.frac > 0.0 && missing(lo.k), hi_missing = hi.frac > 0.0 && missing(hi.k);
    r.charge = sum_at(q_, cur, t, hi, hi_missing) - sum_at(q_, cur, t, lo, lo_missing);
    r.energy = sum_at(e_, pow, t, hi, hi_missing) - sum_at(e_, pow, t, lo, lo_missing);
    double volt_time = sum_at(w_, volt, t, hi, hi_missing) - sum_at(w_, volt, t, lo, lo_missing);

    const qint64 base = appended_ - n; // absolute number of sample 0
    // Intervals lo.k .. last_interval touch the stretch; the one after hi.k only when hi
    // lies inside it.
    const qsizetype last_interval = hi.frac > 0.0 ? hi.k : hi.k - 1;
    if (last_interval >= lo.k) {
        // The median spacing of the range: all spacings, or an even spread over a long one.
        const qsizetype count = last_interval - lo.k + 1;
        std::array<double, MEDIAN_SAMPLES> spacing;
        const qsizetype m = std::min(count, MEDIAN_SAMPLES);
        for (qsizetype s = 0; s < m; ++s) {
            const qsizetype j = lo.k + (m == count ? s : qsizetype(double(s) * double(count) / double(m)));
            spacing[std::size_t(s)] = t[j + 1] - t[j];
        }
        auto mid = spacing.begin() + m / 2;
        std::nth_element(spacing.begin(), mid, spacing.begin() + m);
        const double threshold = GAP_FACTOR * *mid;
        if (threshold > 0.0) {
            // Walk the intervals by their right-hand sample; a whole block whose longest
            // interval is no gap is passed in one step.
            qsizetype s = lo.k + 1;
            const qsizetype stop = last_interval + 1;
            while (s <= stop) {
                const qint64 abs = base + s;
                if (abs % CURSOR_BLOCK == 0 && s + CURSOR_BLOCK - 1 <= stop &&
                    block(abs).max_dt <= threshold) {
                    s += CURSOR_BLOCK;
                    continue;
                }
                const double dt = t[s] - t[s - 1];
                const qsizetype j = s - 1;
                if (missing(j)) {
                    const double a = std::max(t[j], tlo), b = std::min(t[s], thi);
                    if (b > a) r.gap += b - a;
                } else if (dt > threshold) {
                    // The part of this interval inside the stretch adds nothing.
                    const double a = std::max(t[j], tlo), b = std::min(t[s], thi);
                    if (b > a) {
                        const Cut ca2{j, (a - t[j]) / dt}, cb2{j, (b - t[j]) / dt};
                        auto part = [&](const Ring& v) {
                            return 0.5 * (value_at(v, ca2) + value_at(v, cb2)) * (b - a);
                        };
                        r.charge -= part(cur);
                        r.energy -= part(pow);
                        volt_time -= part(volt);
                        r.gap += b - a;
                    }
                }
                ++s;
            }
        }
    }
    const double covered = (thi - tlo) - r.gap;
    if (covered > 0.0) {
        r.mean_current = r.charge / covered;
        r.mean_voltage = volt_time / covered;
    }

    // The current's extremes: the values at both cuts and every sample strictly between,
    // those measured; none (NaN) when not one was.
    r.min_current = INF;
    r.max_current = -INF;
    for (double v : {plo.current, phi.current}) {
        if (!std::isfinite(v)) continue;
        r.min_current = std::min(r.min_current, v);
        r.max_current = std::max(r.max_current, v);
    }
    qsizetype s = lo.k + 1;
    const qsizetype stop = hi.k; // t[hi.k] <= thi
    while (s <= stop) {
        const qint64 abs = base + s;
        if (abs % CURSOR_BLOCK == 0 && s + CURSOR_BLOCK - 1 <= stop) {
            const Block& b = block(abs);
            r.min_current = std::min(r.min_current, b.min_i);
            r.max_current = std::max(r.max_current, b.max_i);
            s += CURSOR_BLOCK;
            continue;
        }
        if (std::isfinite(cur[s])) {
            r.min_current = std::min(r.min_current, cur[s]);
            r.max_current = std::max(r.max_current, cur[s]);
        }
        ++s;
    }
    if (r.min_current > r.max_current)
        r.min_current = r.max_current = std::numeric_limits<double>::quiet_NaN();
    return r;
}

Table rows_between(const Recording& rec, double lo, double hi) {
    Table table;
    table.columns = channel_names();
    if (lo > hi) std::swap(lo, hi);
    const Ring& t = rec[CH_T];
    for (qsizetype i = rec.since(lo); i < rec.size() && t[i] <= hi; ++i) {
        for (std::size_t ch = 0; ch < CHANNEL_COUNT; ++ch) {
            const double v = rec[Channel(ch)][i];
            const bool whole = is_integer_channel(int(ch)) && std::isfinite(v) && v == std::trunc(v);
            table.push(whole ? Value::integer(v) : Value::real(v));
        }
        table.end_row();
    }
    return table;
}

QString range_file_name(const QString& run, double lo, double hi, const QString& suffix) {
    static constexpr qsizetype NAME_MAX_CHARS = 120;
    static constexpr qsizetype NAME_MAX_BYTES = 255; // what a file system takes for one name, in UTF-8
    QString name;
    for (const QChar c : run) {
        const bool bad = c.unicode() < 0x20 || c == QChar(0x7f) || QStringLiteral("/\\:*?\"<>|").contains(c);
        name += bad ? QLatin1Char('_') : c;
    }
    name = name.trimmed();
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    if (lo > hi) std::swap(lo, hi);
    const QString tail =
        QStringLiteral(" %1-%2 s.%3").arg(QString::number(lo, 'f', 1), QString::number(hi, 'f', 1), suffix);
    // The run's part gives way, a whole character at a time: umlauts take two bytes, signs
    // three, emoji four (and two UTF-16 units that must not be parted).
    const qsizetype room = NAME_MAX_BYTES - tail.toUtf8().size();
    while (!name.isEmpty() && (name.size() > NAME_MAX_CHARS || name.toUtf8().size() > room))
        name.chop(name.size() >= 2 && name.back().isLowSurrogate() ? 2 : 1);
    name = name.trimmed();
    if (name.isEmpty()) name = QStringLiteral("velmora");
    return name + tail;
}

} // namespace kelvra
