/*
 * Turns raw register samples or stored tables into rows of doubles and keeps them in one ring per
 * channel. Both append and load_rows push exactly one value into every ring per sample, and the
 * index-based readers rely on that alignment. The time queries work on the CH_T ring and expect
 * its values not to decrease. The origin t0_ is set by the first append or by a load and dropped
 * by clear, so a live recording starts at t = 0.
 */
#include "view/recording.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace kelvra {

namespace {

// The process registers every sample carries, with the channel each one fills.
struct Converted {
    const Reg* reg;
    Channel channel;
};
// Registers listed here are mandatory in append; the phase and status registers are read
// separately there, with defaults.
constexpr std::array<Converted, 5> CONVERTED{{
    {&regs::cell_current, CH_CELL_CURRENT},
    {&regs::setpoint, CH_SETPOINT},
    {&regs::cell_voltage, CH_CELL_VOLTAGE},
    {&regs::breakthrough, CH_BREAKTHROUGH},
    {&regs::ctrl_voltage, CH_CTRL_VOLTAGE},
}};

constexpr double INT_LOW = double(std::numeric_limits<int>::min());
constexpr double INT_HIGH = double(std::numeric_limits<int>::max());

// A stored value for an integer channel: whatever the file holds, unless it could not be any
// integer that a status word or phase reader can take; those read 0 like a missing value.
double stored_int(double v) {
    // A fraction such as 2.5 passes unchanged, while 2147483648 or an infinity becomes 0.
    return std::isfinite(v) && v >= INT_LOW && v <= INT_HIGH ? v : 0.0;
}

// Works backwards: hi moves down past the trailing samples that are not energized, then lo moves
// down through the run. Phases 0, 1, 0, 2, 2, 0 give hi = 5 and lo = 3. A NaN compares false with
// > 0 and so counts as not energized in both loops.
template <typename T> std::pair<qsizetype, qsizetype> newest_energized(std::span<const T> phases) {
    auto hi = qsizetype(phases.size());
    while (hi > 0 && !(phases[std::size_t(hi - 1)] > 0))
        --hi;
    qsizetype lo = hi;
    while (lo > 0 && phases[std::size_t(lo - 1)] > 0)
        --lo;
    return {lo, hi};
}

} // namespace

void Ring::copy(qsizetype start, qsizetype count, double* out) const {
    // An empty range returns before memcpy, so out need not point at storage then.
    if (count <= 0) return;
    qsizetype from = head_ + start;
    if (from >= capacity_) from -= capacity_;
    // A range that crosses the end of the storage is copied in two pieces. With capacity 5, head_
    // 3, start 1 and count 4, from is 4: one value comes from position 4, the other three from
    // positions 0 to 2.
    const qsizetype first = std::min(count, capacity_ - from);
    std::memcpy(out, data_.data() + from, std::size_t(first) * sizeof(double));
    if (first < count) std::memcpy(out + first, data_.data(), std::size_t(count - first) * sizeof(double));
}

int channel_int(double v) {
    if (std::isnan(v)) return 0;
    // The limits are handled before the cast because converting an out-of-range double to int is
    // undefined; infinities end here too.
    if (v >= INT_HIGH) return std::numeric_limits<int>::max();
    if (v <= INT_LOW) return std::numeric_limits<int>::min();
    return int(v);
}

Recording::Recording(qsizetype maxlen) : maxlen_(maxlen < 0 ? 0 : maxlen) {
    for (Ring& r : buf_)
        r = Ring(maxlen_);
}

PhysRow Recording::append(double stamp, const RawWords& sample) {
    // The row is complete before any ring or the origin is touched, so a refused sample
    // leaves the rings aligned.
    for (const Converted& c : CONVERTED)
        if (!sample.contains(*c.reg))
            throw IncompleteSample("sample without register " + std::string(c.reg->name));
    // Only a sample that passed the register check may set the origin.
    if (!t0_) t0_ = stamp;

    PhysRow row{};
    row[CH_T] = stamp - *t0_;
    for (const Converted& c : CONVERTED)
        row[c.channel] = c.reg->to_physical(sample.value(*c.reg));
    row[CH_POWER] = row[CH_CELL_CURRENT] * row[CH_CELL_VOLTAGE];
    // Firmware without the phase register serves no phase: -1 marks it as unknown.
    row[CH_REG_PHASE] = sample.value(regs::reg_phase, -1);
    row[CH_STATUS] = sample.value(regs::status, 0);

    // All rings have the same capacity and get one push each, so they fill and drop their oldest
    // value together.
    for (std::size_t i = 0; i < CHANNEL_COUNT; ++i)
        buf_[i].push(row[i]);
    return row;
}

void Recording::load_rows(const QStringList& columns, const Table& rows) {
    clear();
    // Where each channel stands in a row. A name given twice pairs like a map built from the
    // row: the last position that the row reaches wins.
    std::array<std::vector<std::size_t>, CHANNEL_COUNT> positions;
    for (qsizetype c = 0; c < columns.size(); ++c) {
        const int ch = channel_index(columns[c]);
        if (ch >= 0) positions[std::size_t(ch)].push_back(std::size_t(c));
    }

    const std::size_t n = rows.row_count();
    // Older rows would only be pushed out again.
    const std::size_t first = n > std::size_t(maxlen_) ? n - std::size_t(maxlen_) : 0;
    for (std::size_t r = first; r < n; ++r) {
        const std::span<const Value> values = rows.row(r);
        for (std::size_t ch = 0; ch < CHANNEL_COUNT; ++ch) {
            double v = 0.0;
            const auto& pos = positions[ch];
            for (auto it = pos.rbegin(); it != pos.rend(); ++it) {
                // Only a position beyond the row's end falls back to an earlier duplicate. With a
                // name at columns 2 and 5, a row of four values uses column 2; a row of six uses
                // column 5, and reads 0 if that value is not a number.
                if (*it >= values.size()) continue;
                if (values[*it].is_number()) v = values[*it].number;
                break;
            }
            if (is_integer_channel(int(ch))) v = stored_int(v);
            buf_[ch].push(v);
        }
    }
    // Stored times are kept as they stand, so the origin is 0.
    if (n > 0) t0_ = 0.0;
}

void Recording::clear() {
    for (Ring& r : buf_)
        r.clear();
    t0_.reset();
}

const Ring* Recording::find(const QString& name) const {
    const int ch = channel_index(name);
    return ch < 0 ? nullptr : &buf_[std::size_t(ch)];
}

std::optional<double> Recording::last(Channel ch) const {
    const Ring& r = buf_[std::size_t(ch)];
    // back() on an empty ring would read index -1.
    if (r.empty()) return std::nullopt;
    return r.back();
}

double Recording::last(Channel ch, double fallback) const {
    return last(ch).value_or(fallback);
}

PhysRow Recording::row(qsizetype i) const {
    PhysRow out{};
    for (std::size_t ch = 0; ch < CHANNEL_COUNT; ++ch)
        out[ch] = buf_[ch][i];
    return out;
}

QList<double> Recording::tail(Channel ch, qsizetype count) const {
    const qsizetype n = size();
    count = std::clamp<qsizetype>(count, 0, n);
    QList<double> out(count);
    buf_[std::size_t(ch)].copy(n - count, count, out.data());
    return out;
}

QList<double> Recording::slice(Channel ch, qsizetype start, qsizetype stop) const {
    // A negative start means the beginning, not an offset from the end: slice(ch, -3, 2) returns
    // indices 0 and 1.
    start = std::max<qsizetype>(start, 0);
    stop = std::min(stop, size());
    if (stop <= start) return {};
    QList<double> out(stop - start);
    buf_[std::size_t(ch)].copy(start, stop - start, out.data());
    return out;
}

qsizetype Recording::visible_count(std::optional<double> seconds) const {
    const qsizetype n = size();
    if (!seconds || n == 0) return n;
    const Ring& t = buf_[CH_T];
    // The left edge is inclusive: with the newest sample at 100 s and a window of 10 s, a sample
    // at exactly 90 s counts.
    const double cutoff = t.back() - *seconds;
    qsizetype count = 0;
    for (qsizetype i = n - 1; i >= 0 && t[i] >= cutoff; --i)
        ++count;
    // A negative window puts the cutoff after the newest sample and counts none; the newest is
    // still reported.
    return std::max<qsizetype>(count, 1);
}

Table Recording::rows() const {
    Table table;
    table.columns = channel_names();
    const qsizetype n = size();
    table.reserve(std::size_t(n), CHANNEL_COUNT);
    for (qsizetype i = 0; i < n; ++i) {
        for (std::size_t ch = 0; ch < CHANNEL_COUNT; ++ch) {
            const double v = buf_[ch][i];
            // load_rows can leave a fraction in an integer channel; it is written as a real number
            // rather than marked as an integer.
            const bool whole = is_integer_channel(int(ch)) && std::isfinite(v) && v == std::trunc(v);
            table.push(whole ? Value::integer(v) : Value::real(v));
        }
        table.end_row();
    }
    return table;
}

// Everything below lo is earlier than time, and everything from hi on is not. For times 0, 1, 2, 3
// and time 1.5, hi drops to 2, then lo rises to 2, which is returned.
qsizetype Recording::since(double time) const {
    const Ring& t = buf_[CH_T];
    qsizetype lo = 0;
    qsizetype hi = t.size();
    while (lo < hi) {
        const qsizetype mid = lo + (hi - lo) / 2;
        if (t[mid] < time)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

std::optional<qsizetype> Recording::nearest(double time) const {
    const qsizetype n = size();
    if (n == 0) return std::nullopt;
    const qsizetype i = since(time);
    if (i == n) return n - 1;
    const Ring& t = buf_[CH_T];
    // The strict comparison gives a tie to the later sample: between 1 and 2, time 1.5 picks 2 and
    // time 1.4 picks 1.
    if (i > 0 && (time - t[i - 1]) < (t[i] - time)) return i - 1;
    return i;
}

// Counts reserved storage, so the sum reaches its full size with the first sample, not as the
// rings fill.
std::size_t Recording::bytes() const {
    std::size_t sum = 0;
    for (const Ring& r : buf_)
        sum += r.bytes();
    return sum;
}

std::pair<qsizetype, qsizetype> last_run(std::span<const double> phases) {
    return newest_energized(phases);
}
std::pair<qsizetype, qsizetype> last_run(std::span<const int> phases) {
    return newest_energized(phases);
}

} // namespace kelvra
