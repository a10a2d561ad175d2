#pragma once
// How the fitted y axes of the live view choose their range: the axis top moves only in
// coarse steps, and zero always sits a little above the bottom edge.

#include <array>

namespace kelvra {

// The mantissas an axis top may take.
inline constexpr std::array<double, 11> AXIS_STEPS{1.0, 1.2, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0};

// The smallest axis top of each fitted plot (A, V, W).
struct AxisFloors {
    double current = 1.0;
    double voltage = 5.0;
    double power = 5.0;
};
inline constexpr AxisFloors AXIS_FLOORS{};

// The part of the axis top shown below zero; three times it is the headroom above the data.
inline constexpr double ZERO_MARGIN = 0.04;

// The axis top for a peak value: the first step × 10^k at or above the larger of
// value × 1.12 and the floor. Fitting straight to the data would move the axis with every
// sample and, on a steady run, zoom into the last digit of the measurement.
double axis_top(double value, double floor);

} // namespace kelvra
