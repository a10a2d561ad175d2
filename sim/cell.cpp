#include "cell.h"

#include "link/registers.h"

#include <algorithm>
#include <cmath>

namespace kelvra::sim {

double Cell::supply_output(double ctrl_volts) {
    return std::max(SNT_VOUT_MIN, SUPPLY_GAIN * std::clamp(ctrl_volts, 0.0, CTRL_VOLTAGE_MAX));
}

void Cell::step(bool k3_closed, double ctrl_volts) {
    // The ADC sampled at the end of the last tick; the firmware filters that reading now,
    // so the measurement trails the plant by one tick plus the filter.
    meas_current_ += MEASURE_FILTER * (adc_current_ - meas_current_);
    meas_voltage_ += MEASURE_FILTER * (adc_voltage_ - meas_voltage_);

    if (k3_closed) {
        const double target = supply_output(ctrl_volts);
        voltage_ += (1.0 - std::exp(-TICK_SECONDS / SUPPLY_TAU)) * (target - voltage_);
        // No current below the knee; above it the cell is a small resistance.
        current_ = std::max(0.0, (voltage_ - knee_) / CELL_RESISTANCE);
    } else {
        // Open circuit: no current, and the cell's polarisation relaxes.
        voltage_ -= (1.0 - std::exp(-TICK_SECONDS / CELL_RELAX_TAU)) * voltage_;
        current_ = 0.0;
    }

    adc_voltage_ = std::max(0.0, voltage_ + VOLTAGE_NOISE * noise_(rng_));
    adc_current_ = k3_closed ? std::max(0.0, current_ + CURRENT_NOISE * noise_(rng_)) : 0.0;
}

} // namespace kelvra::sim
