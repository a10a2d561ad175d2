#include "view/axes.h"

#include <algorithm>
#include <cmath>

namespace kelvra {

double axis_top(double value, double floor) {
    double target = value * (1.0 + 3.0 * ZERO_MARGIN);
    // A peak that is not a number (a damaged stored run) counts as no peak.
    if (!(target >= floor)) target = floor;
    if (!std::isfinite(target) || target <= 0.0) return floor;
    const double base = std::pow(10.0, std::floor(std::log10(target)));
    for (double step : AXIS_STEPS)
        if (target <= step * base) return step * base;
    return 10.0 * base;
}

} // namespace kelvra
