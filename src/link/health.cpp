/*
 * Turns poll cycles and failed transactions into link statistics. Each cycle takes a slot in a
 * ring, and each failure adds to the bucket of its whole second; a summary reads both and works
 * out rate and percentiles through the free functions. A reset comes first, since its start time
 * bounds the rate window. Stamps and `now` must come from the same clock.
 */
#include "link/health.h"

#include "link/rtu.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace kelvra {

FailureKind failure_kind(const LinkError& error) {
    if (dynamic_cast<const NoReply*>(&error)) return FailureKind::NO_REPLY;
    if (dynamic_cast<const BadCrc*>(&error)) return FailureKind::BAD_CRC;
    if (dynamic_cast<const WrongSlave*>(&error)) return FailureKind::WRONG_SLAVE;
    if (dynamic_cast<const ModbusException*>(&error)) return FailureKind::EXCEPTION;
    return FailureKind::MALFORMED;
}

int LinkHealth::failures_total() const {
    return std::accumulate(failures.begin(), failures.end(), 0);
}

double percentile(std::span<double> values, double p) {
    if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::sort(values.begin(), values.end());
    // With values 10, 20, 30, 40 and p = 95 the rank is 2.85, so the result lies 0.85 of the way
    // from 30 to 40: 38.5.
    const double rank = std::clamp(p, 0.0, 100.0) / 100.0 * double(values.size() - 1);
    const auto below = std::size_t(std::floor(rank));
    const std::size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (rank - double(below)) * (values[above] - values[below]);
}

int count_in(std::span<const double> stamps, double from, double to) {
    return int(std::count_if(stamps.begin(), stamps.end(), [&](double s) { return s > from && s <= to; }));
}

double rate_over(std::span<const double> stamps, double now, double window, double since, double oldest) {
    // Just after connecting, the divisor is the time seen so far: with `since` 95 and `now` 100,
    // 25 samples give 5 per second, not 2.5.
    const double from = std::max({now - window, since, oldest});
    const double span = now - from;
    if (span <= 0.0) return 0.0;
    // A stamp exactly at `since` or `oldest` opens the window and belongs in it.
    return double(count_in(stamps, std::nextafter(from, -std::numeric_limits<double>::infinity()), now)) /
           span;
}

// The ring arrays keep their old contents; count_ at 0 hides them until they are overwritten.
void HealthMeter::reset(double since, double interval) {
    since_ = since;
    set_hz_ = interval > 0.0 ? int(std::lround(1.0 / interval)) : 0;
    head_ = 0;
    count_ = 0;
    for (Second& s : seconds_)
        s = Second{};
}

void HealthMeter::cycle(double start, double end, bool delivered) {
    starts_[std::size_t(head_)] = start;
    durations_[std::size_t(head_)] = float(end - start);
    delivered_[std::size_t(head_)] = delivered;
    head_ = (head_ + 1) % CAPACITY;
    count_ = std::min(count_ + 1, CAPACITY);
}

void HealthMeter::failure(double t, FailureKind kind) {
    const auto second = std::int64_t(std::floor(t));
    // Seconds 65 and 125 share bucket 5, so a bucket still labelled with another second is cleared
    // before counting.
    Second& bucket = seconds_[std::size_t(second % std::int64_t(seconds_.size()))];
    if (bucket.second != second) bucket = Second{second, {}};
    ++bucket.counts[std::size_t(kind)];
}

LinkHealth HealthMeter::summary(double now) {
    LinkHealth h;
    h.t = now;
    h.set_hz = set_hz_;
    // The ring from its oldest slot on, split into the delivered samples' stamps and the
    // cycle times of the window.
    const int first = (head_ - count_ + CAPACITY) % CAPACITY;
    std::size_t stamps = 0;
    std::size_t times = 0;
    for (int i = 0; i < count_; ++i) {
        const auto at = std::size_t((first + i) % CAPACITY);
        if (delivered_[at]) scratch_times_[stamps++] = starts_[at];
        if (starts_[at] > now - HEALTH_WINDOW_S) scratch_[times++] = double(durations_[at]) * 1e3;
    }
    const std::span<const double> delivered(scratch_times_.data(), stamps);
    // A full ring may have lost earlier cycles, so the rate window opens no earlier than its
    // oldest slot.
    const double oldest = count_ == CAPACITY ? starts_[std::size_t(first)] : since_;
    h.samples_1s = count_in(delivered, now - 1.0, now);
    h.window_s = now - std::max({now - HEALTH_WINDOW_S, since_, oldest});
    h.rate = rate_over(delivered, now, HEALTH_WINDOW_S, since_, oldest);
    // percentile sorts this scratch copy, which leaves the ring in time order.
    const std::span<double> cycle_ms(scratch_.data(), times);
    h.cycle_median_ms = percentile(cycle_ms, 50.0);
    h.cycle_p95_ms = percentile(cycle_ms, 95.0);
    const auto this_second = std::int64_t(std::floor(now));
    // Time passing does not clear a bucket, so its label decides: at second 125, buckets 66 to 125
    // count.
    for (const Second& s : seconds_)
        if (s.second >= 0 && s.second > this_second - std::int64_t(FAILURE_WINDOW_S))
            for (int k = 0; k < FAILURE_KINDS; ++k)
                h.failures[std::size_t(k)] += s.counts[std::size_t(k)];
    return h;
}

} // namespace kelvra
