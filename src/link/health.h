#pragma once
// Link health: what the line really delivers. The poll thread notes every cycle (when it
// began, how long it took, whether it brought a sample) and every failed transaction by
// kind, in fixed rings filled without allocating, and once a second turns them into a
// `LinkHealth` summary for the GUI thread. The arithmetic is plain free functions over
// spans, so it can be checked on its own.

#include <array>
#include <cstdint>
#include <span>

namespace kelvra {

class LinkError;

// How a transaction failed, in the order the master checks a reply.
enum class FailureKind : int {
    NO_REPLY,    // nothing arrived within the timeout
    BAD_CRC,     // a whole frame with a wrong checksum
    WRONG_SLAVE, // a good frame from another slave address
    MALFORMED,   // too short, or not a well-formed reply to this request
    EXCEPTION,   // the board answered with a Modbus exception
};
inline constexpr int FAILURE_KINDS = 5;

// The kind of a failed transaction, from the master's error type.
FailureKind failure_kind(const LinkError& error);

inline constexpr double HEALTH_WINDOW_S = 10.0;  // rate and cycle-time window
inline constexpr double FAILURE_WINDOW_S = 60.0; // failures are counted per minute

struct LinkHealth {
    double t = 0.0;               // monotonic time of the summary
    int set_hz = 0;               // the chosen rate, whole hertz
    int samples_1s = 0;           // samples delivered in the last second
    double rate = 0.0;            // samples per second over `window_s`
    double window_s = 0.0;        // the last 10 s, or less just after connecting
    double cycle_median_ms = 0.0; // cycle time over the last 10 s; NaN without a cycle
    double cycle_p95_ms = 0.0;
    std::array<int, FAILURE_KINDS> failures{}; // failed transactions in the last minute, by kind

    int failures_total() const;
    int failures_of(FailureKind kind) const { return failures[std::size_t(kind)]; }
};

// The `p`th percentile (0 to 100) of `values`, linearly interpolated between the two
// nearest ranks, so the 50th is the median of an even count too. Sorts `values` in place;
// NaN for an empty span.
double percentile(std::span<double> values, double p);

// How many of `stamps` lie in the half-open window (from, to].
int count_in(std::span<const double> stamps, double from, double to);

// Samples per second over the last `window` seconds before `now`, the window cut to what
// was seen: not before `since` (the first cycle) and, when the record has been overwritten,
// not before `oldest`. A gap in the stamps counts as a gap; 0 when no time has passed.
double rate_over(std::span<const double> stamps, double now, double window, double since, double oldest);

// The poll thread's record. Fixed size: noting a cycle or a failure never allocates, and
// only the poll thread touches it, so no lock is taken.
class HealthMeter {
public:
    // More than 10 s of cycles at the highest rate the line allows (about 70 Hz).
    static constexpr int CAPACITY = 1024;

    // Forgets everything; `since` is the start of the connection's first cycle.
    void reset(double since, double interval);
    void cycle(double start, double end, bool delivered);
    void failure(double t, FailureKind kind);
    LinkHealth summary(double now);

private:
    struct Second {
        std::int64_t second = -1; // whole monotonic second this bucket counts
        std::array<int, FAILURE_KINDS> counts{};
    };

    double since_ = 0.0;
    int set_hz_ = 0;
    int head_ = 0;  // next slot to write
    int count_ = 0; // slots in use
    std::array<double, CAPACITY> starts_{};
    std::array<float, CAPACITY> durations_{};
    std::array<bool, CAPACITY> delivered_{};
    std::array<Second, int(FAILURE_WINDOW_S)> seconds_{};
    std::array<double, CAPACITY> scratch_{};
    std::array<double, CAPACITY> scratch_times_{};
};

} // namespace kelvra
