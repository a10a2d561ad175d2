// The firmware's 10 ms control tick: clock, EEPROM, communication watchdog, the drive
// decision (safety hold, manual drive, regulated run, off), the regulator's two phases,
// supervision and the readback registers.
#include "board.h"

#include <algorithm>
#include <cmath>

namespace kelvra::sim {

namespace {

// Overcurrent supervision works on the raw ADC samples, not on the filtered value the
// regulator sees: regulation has lost the current when it stays above the ramped
// setpoint by more than this margin (about 0.1 s), or above the shunt's end (30 ms).
constexpr double OC_MARGIN_A = 1.0;
constexpr double OC_MARGIN_SHARE = 0.25;
constexpr double OC_HARD_LIMIT_A = 12.5;
constexpr int OC_TRIP_SCORE = 30;
constexpr int OC_EVIDENCE_OVER = 3;
constexpr int OC_EVIDENCE_HARD = 10;
constexpr int I2C_RETRY_TICKS = 10;

int deci(double value) {
    return std::clamp(int(std::lround(value * 10.0)), 0, 0xFFFF);
}

} // namespace

void Board::tick() {
    tick_clock();
    tick_store();
    tick_watchdog();
    tick_drive();
    cell_.step(k3_, ctrl_);
    tick_supervision();
    update_readbacks();
}

void Board::tick_clock() {
    if (boot_ticks_ > 0) --boot_ticks_;
    if (++sub_second_ >= TICKS_PER_SECOND) {
        sub_second_ = 0;
        count(regs::uptime); // a 16-bit counter: wraps after 65536 s
    }
}

void Board::tick_store() {
    if (store_ticks_ <= 0 || --store_ticks_ > 0) return;
    if (store_cmd_ == STORE_CMD_SAVE) {
        EepromImage image;
        for (int addr : STORED_ADDRS)
            image.set(addr, regs_[std::size_t(addr)]);
        const bool ok = !store_fails_ && (!persist || persist(image));
        if (ok) eeprom_ = image;
        reg(regs::store) = ok ? STORE_OK : STORE_FAILED;
        say(ok ? QStringLiteral("EEPROM stored") : QStringLiteral("EEPROM store failed"));
    } else {
        load_params(factory_image(slave()), false);
        reg(regs::store) = 0;
        say(QStringLiteral("firmware defaults loaded"));
    }
    store_cmd_ = 0;
}

void Board::tick_watchdog() {
    // The reply to the first poll after an outage still carries the bit; it clears on
    // the tick after that poll.
    if (poll_seen_) {
        poll_seen_ = false;
        comms_lost_ = false;
    }
    if (since_poll_ <= COMMS_TIMEOUT_TICKS) ++since_poll_;
    if (since_poll_ > COMMS_TIMEOUT_TICKS && energized() && !comms_lost_) {
        comms_lost_ = true;
        reg(regs::setpoint) = 0;
        if (reg(regs::bench_mode) == BENCH_MANUAL) reg(regs::bench_mode) = BENCH_OFF;
        say(QStringLiteral("no poll for more than 1 s: setpoint set to 0"));
    }
}

void Board::tick_drive() {
    const bool sp_on = reg(regs::setpoint) >= SETPOINT_ON_DECI;
    const bool manual = reg(regs::bench_mode) == BENCH_MANUAL;
    if (!sp_on) overcurrent_ = false; // a setpoint below 0.2 A acknowledges the latch
    if (!sp_on && !manual) dir_fault_ = false;

    if (meas_fault_ || overcurrent_) {
        // Safety hold: relay open, control voltage off, whatever is commanded.
        k3_ = false;
        ctrl_ = 0.0;
        stop_regulator();
    } else if (manual) {
        k3_ = true;
        ctrl_ = reg(regs::manual_mv) / 1000.0;
        stop_regulator();
    } else if (sp_on) {
        k3_ = true;
        tick_regulator();
    } else {
        k3_ = false;
        ctrl_ = 0.0;
        stop_regulator();
    }
}

void Board::tick_regulator() {
    const double measured = cell_.measured_current();
    const double setpoint = reg(regs::setpoint) / 10.0;

    if (phase_ == PHASE_IDLE) {
        // Start of a run: jump to the approach start and climb from there.
        phase_ = PHASE_APPROACH;
        ctrl_ = std::min(reg(regs::tune_start) / 1000.0, CTRL_VOLTAGE_MAX);
        dwell_ = 0;
        oc_score_ = 0;
        return;
    }
    if (phase_ == PHASE_APPROACH) {
        const int breakthrough = reg(regs::breakthrough);
        const bool inert = breakthrough <= int(std::lround(SNT_VOUT_MIN * 10));
        const bool conducts = measured >= reg(regs::tune_detect) / 10.0 ||
                              (!inert && cell_.measured_voltage() >= breakthrough / 10.0);
        if (!conducts) {
            if (++dwell_ >= std::max(1, reg(regs::tune_dwell))) {
                dwell_ = 0;
                ctrl_ = std::min(ctrl_ + reg(regs::tune_step) / 10.0, CTRL_VOLTAGE_MAX);
            }
            return;
        }
        // Bumpless hand-over: the integrator starts where the approach left the control.
        phase_ = PHASE_REGULATE;
        integ_ = ctrl_ / CTRL_LSB;
        sp_eff_ = reg(regs::ramp) > 0 ? std::min(setpoint, measured) : setpoint;
    }

    // The ramp limits rises only; a lower setpoint applies at once.
    const int ramp = reg(regs::ramp);
    if (setpoint <= sp_eff_ || ramp == 0)
        sp_eff_ = setpoint;
    else
        sp_eff_ = std::min(setpoint, sp_eff_ + ramp / 10.0 / 60.0 * TICK_SECONDS);

    const double error = (sp_eff_ - measured) * 10.0; // in tenths of an ampere
    const double top = CTRL_VOLTAGE_MAX / CTRL_LSB;
    integ_ = std::clamp(integ_ + reg(regs::tune_ki) * error, 0.0, top);
    ctrl_ = std::clamp(integ_ + reg(regs::tune_kp) * error, 0.0, top) * CTRL_LSB;
}

void Board::tick_supervision() {
    const double measured = cell_.measured_current();

    if (phase_ != PHASE_IDLE && fw_.supervised()) {
        // An oscillating loop is above the limit only part of the time: evidence builds
        // faster than it fades.
        const double sample = cell_.sampled_current();
        int evidence = -1;
        if (sample > OC_HARD_LIMIT_A)
            evidence = OC_EVIDENCE_HARD;
        else if (phase_ == PHASE_REGULATE && sample > sp_eff_ * (1.0 + OC_MARGIN_SHARE) + OC_MARGIN_A)
            evidence = OC_EVIDENCE_OVER;
        oc_score_ = std::max(0, oc_score_ + evidence);
        if (oc_score_ >= OC_TRIP_SCORE) {
            overcurrent_ = true;
            stop_regulator();
            k3_ = false;
            ctrl_ = 0.0;
            say(QStringLiteral("overcurrent at %1 A: cell switched off until the setpoint is below 0.2 A")
                    .arg(sample, 0, 'f', 2));
        }
    }

    if (k3_ && reg(regs::bench_mode) == BENCH_MANUAL && measured > reg(regs::manual_limit) / 10.0) {
        manual_trip_ = true;
        reg(regs::bench_mode) = BENCH_OFF;
        say(QStringLiteral("manual drive tripped at %1 A").arg(measured, 0, 'f', 2));
    }

    // A measurement front end that stopped answering: every retry of the I2C read times out.
    if (meas_fault_ && ++i2c_ticks_ >= I2C_RETRY_TICKS) {
        i2c_ticks_ = 0;
        count(regs::i2c_timeouts);
    }
}

void Board::stop_regulator() {
    phase_ = PHASE_IDLE;
    integ_ = 0.0;
    sp_eff_ = 0.0;
    dwell_ = 0;
    oc_score_ = 0;
}

void Board::update_readbacks() {
    reg(regs::ctrl_voltage) = k3_ ? deci(ctrl_) : 0;
    reg(regs::cell_voltage) = deci(cell_.measured_voltage());
    reg(regs::cell_current) = deci(cell_.measured_current());
    reg(regs::state) = k3_ ? 1 : 0;
    reg(regs::reg_phase) = phase_;

    int status = 0;
    if (reg(regs::direction) == 1) status |= STATUS_DIR_B;
    if (k3_) status |= STATUS_K3_ON;
    if (dir_fault_) status |= STATUS_DIR_FAULT;
    if (comms_lost_) status |= STATUS_COMMS_LOST;
    if (reg(regs::breakthrough) <= int(std::lround(SNT_VOUT_MIN * 10))) status |= STATUS_BREAKTHROUGH_INERT;
    if (reg(regs::bench_mode) == BENCH_MANUAL) status |= STATUS_MANUAL;
    if (manual_trip_) status |= STATUS_MANUAL_TRIP;
    if (meas_fault_) status |= STATUS_MEAS_FAULT;
    if (overcurrent_) status |= STATUS_OVERCURRENT;
    reg(regs::status) = status;
}

} // namespace kelvra::sim
