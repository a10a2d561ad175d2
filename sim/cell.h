#pragma once
// The plant behind the board: the switched-mode supply that turns the control voltage
// into the cell voltage, the electrochemical cell with its knee, and the board's
// measurement of both, with the noise and filtering of a real analogue front end.

#include <cstdint>
#include <random>

namespace kelvra::sim {

// Fixed properties of the bench hardware.
inline constexpr double SUPPLY_GAIN = 2.4;     // V out per V of control voltage
inline constexpr double SUPPLY_TAU = 0.004;    // s, output filter of the supply
inline constexpr double CELL_RESISTANCE = 0.8; // ohm, electrolyte and leads above the knee
inline constexpr double CELL_RELAX_TAU = 0.3;  // s, open-circuit voltage decay once K3 opens
inline constexpr double DEFAULT_KNEE = 3.0;    // V
inline constexpr double CURRENT_NOISE = 0.05;  // A, rms at the ADC input
inline constexpr double VOLTAGE_NOISE = 0.02;  // V, rms at the ADC input
inline constexpr double MEASURE_FILTER = 0.2;  // weight of a new ADC reading in the firmware's filter
inline constexpr double TICK_SECONDS = 0.010;  // the firmware's control tick

class Cell {
public:
    explicit Cell(double knee = DEFAULT_KNEE, std::uint32_t seed = 1) : knee_(knee), rng_(seed) {}

    // One control tick: the supply is switched in (K3 closed) with the given control
    // voltage, or out. Updates the true values and then the board's measurement.
    void step(bool k3_closed, double ctrl_volts);
    // The board's filtered measurement, as the firmware sees it.
    double measured_current() const { return meas_current_; }
    double measured_voltage() const { return meas_voltage_; }
    // The last unfiltered ADC reading of the current, what the overcurrent check uses.
    double sampled_current() const { return adc_current_; }
    // The true values at the cell's terminals.
    double current() const { return current_; }
    double voltage() const { return voltage_; }

    double knee() const { return knee_; }
    void set_knee(double volts) { knee_ = volts; }
    // What the supply puts out for a control voltage while it is switched in: linear, but
    // never below its specified minimum.
    static double supply_output(double ctrl_volts);

private:
    double knee_;
    double voltage_ = 0.0;
    double current_ = 0.0;
    double adc_current_ = 0.0; // reading taken last tick, filtered in this one
    double adc_voltage_ = 0.0;
    double meas_current_ = 0.0;
    double meas_voltage_ = 0.0;
    std::mt19937 rng_;
    std::normal_distribution<double> noise_{0.0, 1.0};
};

} // namespace kelvra::sim
