#pragma once
// The poll rates the header offers, slowest first.

#include <array>
#include <string_view>

namespace kelvra {

struct PollRate {
    std::string_view label;
    double interval; // seconds
};

inline constexpr std::array<PollRate, 4> POLL_RATES{{
    {"2 Hz", 0.5},
    {"5 Hz", 0.2},
    {"10 Hz", 0.1},
    {"25 Hz", 0.04},
}};

// Index into POLL_RATES of the rate whose interval lies nearest to `interval`; the first
// (slower) one on a tie.
int nearest_rate_index(double interval);

} // namespace kelvra
