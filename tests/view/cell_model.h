#pragma once
// A simple electrochemical cell driven by the regulator, for drawing realistic recordings:
// no current below the knee at 3.0 V, 0.15 Ω above it. One cycle: idle, the approach that
// raises the voltage until current flows, regulation at 3.0 A, a setpoint step to 4.5 A at
// 40 s, and the stop at 70 s; the cycle repeats every CYCLE seconds.

#include "link/registers.h"
#include "view/recording.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace kelvra::testing {

class CellModel {
public:
    static constexpr double KNEE = 3.0;   // V
    static constexpr double SLOPE = 0.15; // Ω above the knee
    static constexpr double CYCLE = 80.0; // s
    static constexpr double START = 5.0;  // cycle time of the start, s
    static constexpr double STEP = 40.0;  // cycle time of the setpoint step, s
    static constexpr double STOP = 70.0;  // cycle time of the stop, s
    static constexpr double BREAKTHROUGH = 2.5;

    // The raw sample at time t (seconds, called with increasing t).
    RawWords sample(double t) {
        const double dt = std::max(0.0, t - last_t_);
        last_t_ = t;
        const double c = std::fmod(t, CYCLE);
        double sp = 0.0;
        if (c >= START && c < STOP) sp = c >= STEP ? 4.5 : 3.0;
        if (sp == 0.0) {
            phase_ = PHASE_IDLE;
            u_ = std::max(0.0, u_ - 4.0 * dt);
        } else if (phase_ == PHASE_IDLE) {
            phase_ = PHASE_APPROACH;
            u_ = SNT_VOUT_MIN;
        } else if (phase_ == PHASE_APPROACH) {
            u_ += 0.35 * dt;
            if (current(u_) >= 0.3) phase_ = PHASE_REGULATE;
        } else {
            const double target = KNEE + SLOPE * sp;
            u_ += (target - u_) * std::min(1.0, dt / 0.7);
        }
        double i = current(u_);
        double u = u_;
        if (phase_ == PHASE_REGULATE) {
            i += noise_(rng_);
            u += 0.5 * noise_(rng_) * SLOPE;
        }
        i = std::max(0.0, i);
        RawWords w;
        w.insert(regs::cell_current, raw(i));
        w.insert(regs::setpoint, raw(sp));
        w.insert(regs::cell_voltage, raw(u));
        w.insert(regs::breakthrough, raw(BREAKTHROUGH));
        w.insert(regs::ctrl_voltage,
                 raw(phase_ == PHASE_IDLE ? 0.0 : std::min(CTRL_VOLTAGE_MAX, u + 0.04 * i + 0.2)));
        w.insert(regs::status, phase_ == PHASE_IDLE ? 0 : STATUS_K3_ON);
        w.insert(regs::reg_phase, phase_);
        return w;
    }

    static double current(double u) { return std::max(0.0, (u - KNEE) / SLOPE); }

private:
    static int raw(double v) { return int(std::lround(std::max(0.0, v) * 10.0)); }

    double last_t_ = 0.0;
    double u_ = 0.0;
    int phase_ = PHASE_IDLE;
    std::mt19937 rng_{7};
    std::normal_distribution<double> noise_{0.0, 0.05};
};

// Appends `seconds` of the cycle at `rate` samples per second, stamps starting at `t0`.
inline void fill(Recording& rec, CellModel& cell, double rate, double seconds, double t0 = 1000.0) {
    const qsizetype n = qsizetype(std::llround(seconds * rate));
    for (qsizetype k = 0; k < n; ++k) {
        const double t = double(k) / rate;
        rec.append(t0 + t, cell.sample(t));
    }
}

} // namespace kelvra::testing
