/*
 * Scans the rate table linearly; a NaN interval fails every comparison and so gives index 0.
 */
#include "app/poll_rates.h"

#include <cmath>

namespace kelvra {

int nearest_rate_index(double interval) {
    int best = 0;
    for (int i = 1; i < int(POLL_RATES.size()); ++i)
        if (std::fabs(POLL_RATES[std::size_t(i)].interval - interval) <
            std::fabs(POLL_RATES[std::size_t(best)].interval - interval))
            best = i;
    return best;
}

} // namespace kelvra
