#pragma once
// The current-regulator board as its firmware behaves: the holding registers with their
// access and refusals, the 10 ms control tick with the approach and regulation phases,
// the supervision that sets the status bits, the diagnostic counters and the EEPROM.
// No I/O here: the Modbus slave feeds it requests, a timer calls tick().

#include "cell.h"
#include "eeprom.h"

#include "link/registers.h"

#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>

namespace kelvra::sim {

// Modbus exception codes the firmware sends.
inline constexpr int EXC_ILLEGAL_FUNCTION = 1;
inline constexpr int EXC_ILLEGAL_ADDRESS = 2;
inline constexpr int EXC_ILLEGAL_VALUE = 3;
inline constexpr int EXC_BUSY = 6;

inline constexpr int TICKS_PER_SECOND = 100;
inline constexpr int COMMS_TIMEOUT_TICKS = 100; // the watchdog trips after more than 1 s without a poll
inline constexpr int STORE_TICKS = 30;          // an EEPROM store takes about 300 ms
inline constexpr int DEFAULTS_TICKS = 10;       // loading the defaults, about 100 ms
inline constexpr int BOOT_TICKS = 20;           // deaf for 200 ms after a restart
inline constexpr int SETPOINT_MAX_DECI = 120;   // 12.0 A, the end of the measuring shunt
inline constexpr int REG_SPACE = 0x30;          // every register lies below this address

// Which firmware the board runs.
struct Firmware {
    int version = 0x0104; // high byte major, low byte minor
    int diag_words = 8;   // 8, 7 (built before the phase register) or 0 (no diagnostic block)

    bool serves_slave_addr() const { return version >= 0x0104; }
    // Supervision of the measurement and of overcurrent came with 1.03.
    bool supervised() const { return version >= FW_SUPERVISION; }
};

struct BoardConfig {
    Firmware fw;
    int uptime = 0; // seconds at start
    double knee = DEFAULT_KNEE;
    std::uint32_t seed = 1; // measurement noise
};

class Board {
public:
    Board(const BoardConfig& config, const EepromImage& eeprom);

    const Firmware& firmware() const { return fw_; }
    int slave() const { return regs_[std::size_t(regs::slave_addr.addr)]; }
    // After a restart the board needs a moment before its UART listens again.
    bool booting() const { return boot_ticks_ > 0; }
    bool served(int addr) const;
    bool writable(int addr) const;

    // ---- Modbus access: 0, or the exception code the firmware answers with ----
    int read(int addr, int count, QList<int>& words) const;
    // Checks every value first and writes none of them when one is refused.
    int write(int addr, const QList<int>& values);
    // A frame for this board arrived intact; it also feeds the communication watchdog.
    void note_frame_ok();
    void note_frame_error();
    void note_exception();

    // One control tick (10 ms of board time).
    void tick();

    // ---- bench control (the simulator's command channel) ----
    // The word a read of this register gives now, served or not; -1 outside the map.
    int word(int addr) const;
    // Parameters and counters take the value as if the firmware had written it; measured
    // and derived registers (the process readbacks, status, fw, state, reg_phase) are
    // forced to it until released. Returns an error text, or empty on success.
    QString set_word(int addr, int value);
    void release(int addr);
    void release_all();
    QString trip_overcurrent();
    QString set_meas_fault(bool on);
    void set_store_fails(bool on) { store_fails_ = on; }
    void restart();
    void set_knee(double volts) { cell_.set_knee(volts); }
    double knee() const { return cell_.knee(); }
    const EepromImage& eeprom() const { return eeprom_; }
    const Cell& cell() const { return cell_; }
    double ctrl_volts() const { return ctrl_; }
    bool meas_fault() const { return meas_fault_; }
    int phase() const { return phase_; }

    // Called with the image when a store completes; returns whether the EEPROM took it.
    std::function<bool(const EepromImage&)> persist;
    // Board events worth a line in the simulator's log.
    std::function<void(const QString&)> log;

private:
    int& reg(const Reg& r) { return regs_[std::size_t(r.addr)]; }
    int reg(const Reg& r) const { return regs_[std::size_t(r.addr)]; }
    int refusal(int addr, int value) const;
    void apply(int addr, int value);
    void load_params(const EepromImage& image, bool with_identity);
    void count(const Reg& r);
    bool energized() const;

    // tick parts (board_tick.cpp)
    void tick_clock();
    void tick_store();
    void tick_watchdog();
    void tick_drive();
    void tick_regulator();
    void tick_supervision();
    void update_readbacks();
    void stop_regulator();
    void say(const QString& text) const;

    Firmware fw_;
    Cell cell_;
    EepromImage eeprom_;
    std::array<int, REG_SPACE> regs_{};
    std::array<int, REG_SPACE> forced_{};

    // drive and regulator
    bool k3_ = false;
    double ctrl_ = 0.0; // control voltage applied, V
    int phase_ = PHASE_IDLE;
    double integ_ = 0.0;  // regulator accumulator, in steps of CTRL_LSB
    double sp_eff_ = 0.0; // ramped setpoint, A
    int dwell_ = 0;       // ticks since the last approach step
    int oc_score_ = 0;    // evidence that regulation has lost the current

    // status conditions
    bool comms_lost_ = false;
    bool dir_fault_ = false;
    bool manual_trip_ = false;
    bool overcurrent_ = false;
    bool meas_fault_ = false;
    bool store_fails_ = false;

    int sub_second_ = 0; // ticks into the current uptime second
    int since_poll_ = 0; // ticks since the last good frame
    bool poll_seen_ = false;
    int store_ticks_ = 0; // ticks left of a store or defaults load
    int store_cmd_ = 0;
    int boot_ticks_ = 0;
    int i2c_ticks_ = 0;
};

// One step of the regulator's accumulator in volts of control voltage: one unit of
// tune_ki moves the control voltage by this much per tick for every 0.1 A of error.
inline constexpr double CTRL_LSB = 25e-6;

} // namespace kelvra::sim
