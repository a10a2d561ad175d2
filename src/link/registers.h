#pragma once
// The board's Modbus holding registers: names, addresses, units, scales and the
// constants for reading the status word, the regulator phase, the EEPROM store
// register and the firmware version.
//
// Register numbers go on the wire exactly as listed (register 0x01 is data address
// 0x0001). The board stores fixed-point values: raw word = physical value x scale.

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace kelvra {

struct Reg {
    std::string_view name;
    int addr = 0;
    std::string_view unit;
    int scale = 1;
    std::string_view access;
    std::string_view desc;

    // scale 1: the raw number itself; otherwise raw / scale.
    double to_physical(int raw) const { return scale == 1 ? double(raw) : double(raw) / scale; }
    // physical x scale rounded to the nearest whole number, ties to even. No clamping:
    // the caller keeps the result inside a word. Non-finite input gives INT64_MIN.
    std::int64_t to_raw(double physical) const;
    // scale 1: decimal integer; otherwise the physical value with one decimal and a point.
    QString fmt(int raw) const;

    QString qname() const { return QString::fromUtf8(name.data(), qsizetype(name.size())); }
    QString qunit() const { return QString::fromUtf8(unit.data(), qsizetype(unit.size())); }
    QString qdesc() const { return QString::fromUtf8(desc.data(), qsizetype(desc.size())); }

    friend constexpr bool operator==(const Reg&, const Reg&) = default;
};

namespace regs {
// process block
inline constexpr Reg ctrl_voltage{"ctrl_voltage", 0x01, "V", 10, "r", "Steuerspannung (Readback)"};
inline constexpr Reg cell_voltage{"cell_voltage", 0x02, "V", 10, "r", "Zellenspannung U-Z"};
inline constexpr Reg cell_current{"cell_current", 0x03, "A", 10, "r", "Zellenstrom I-Z"};
inline constexpr Reg setpoint{"setpoint", 0x04, "A", 10, "rw", "Sollwert Zellenstrom"};
inline constexpr Reg ramp{"ramp", 0x05, "A/min", 10, "rw", "Stromanstieg (0 = unbegrenzt)"};
inline constexpr Reg breakthrough{"breakthrough", 0x06, "V", 10, "rw", "Durchbruchsspannung"};
inline constexpr Reg direction{"direction", 0x07, "", 1, "rw", "Stromrichtung (0 = A, 1 = B)"};
inline constexpr Reg status{"status", 0x08, "", 1, "r", "Statusbits"};
// diagnostic block
inline constexpr Reg fw{"fw", 0x10, "", 1, "r", "Firmware-Version (BCD)"};
inline constexpr Reg uptime{"uptime", 0x11, "s", 1, "r", "Sekunden seit Reset"};
inline constexpr Reg frames_ok{"frames_ok", 0x12, "", 1, "r", "angenommene Frames"};
inline constexpr Reg frames_err{"frames_err", 0x13, "", 1, "r", "CRC-/UART-Fehler"};
inline constexpr Reg exceptions{"exceptions", 0x14, "", 1, "r", "gesendete Exceptions"};
inline constexpr Reg state{"state", 0x15, "", 1, "r", "0 = IDLE, 1 = RUN"};
inline constexpr Reg i2c_timeouts{"i2c_timeouts", 0x16, "", 1, "r", "abgelaufene I2C-Waits"};
inline constexpr Reg reg_phase{"reg_phase", 0x17, "", 1, "r", "Reglerphase"};
// tuning block
inline constexpr Reg tune_step{"tune_step", 0x20, "V", 10, "rw", "Approach-Sprunghöhe"};
inline constexpr Reg tune_dwell{"tune_dwell", 0x21, "Ticks", 1, "rw", "Ticks (10 ms) zwischen Sprüngen"};
inline constexpr Reg tune_detect{"tune_detect", 0x22, "A", 10, "rw", "Stromschwelle Zelle-leitet"};
inline constexpr Reg tune_kp{"tune_kp", 0x23, "", 1, "rw", "Kp, mdV/deci-A (0 = reine I-Regelung)"};
inline constexpr Reg tune_ki{"tune_ki", 0x24, "", 1, "rw", "Ki, mdV/deci-A/Tick"};
// store and bench
inline constexpr Reg store{"store", 0x25, "", 1, "rw", "EEPROM: 1 = speichern, 2 = Defaults"};
inline constexpr Reg bench_mode{"bench_mode", 0x26, "", 1, "rw", "Prüfstandsmodus (0/1/2)"};
inline constexpr Reg manual_mv{"manual_mv", 0x27, "mV", 1, "rw", "Steuerspannung im Handbetrieb"};
inline constexpr Reg manual_limit{"manual_limit", 0x28, "A", 10, "rw", "Stromgrenze im Handbetrieb"};
inline constexpr Reg tune_start{"tune_start", 0x29, "mV", 1, "rw", "Startpunkt der Anfahrphase"};
inline constexpr Reg slave_addr{"slave_addr", 0x2A, "", 1, "rw", "Modbus-Adresse der Platine (1–247)"};
} // namespace regs

inline constexpr std::array<Reg, 8> PROCESS_REGS{regs::ctrl_voltage, regs::cell_voltage, regs::cell_current,
                                                 regs::setpoint,     regs::ramp,         regs::breakthrough,
                                                 regs::direction,    regs::status};
inline constexpr std::array<Reg, 8> DIAG_REGS{regs::fw,         regs::uptime, regs::frames_ok,
                                              regs::frames_err, regs::exceptions, regs::state,
                                              regs::i2c_timeouts, regs::reg_phase};
inline constexpr std::array<Reg, 5> TUNE_REGS{regs::tune_step, regs::tune_dwell, regs::tune_detect,
                                              regs::tune_kp, regs::tune_ki};
inline constexpr Reg STORE_REG = regs::store;
inline constexpr Reg BENCH_REG = regs::bench_mode;
inline constexpr Reg MANUAL_MV_REG = regs::manual_mv;
inline constexpr Reg MANUAL_LIMIT_REG = regs::manual_limit;
inline constexpr Reg TUNE_START_REG = regs::tune_start;
inline constexpr Reg SLAVE_REG = regs::slave_addr;

inline constexpr std::size_t REG_COUNT = 27;
inline constexpr std::array<Reg, REG_COUNT> ALL_REGS{
    regs::ctrl_voltage, regs::cell_voltage, regs::cell_current, regs::setpoint,   regs::ramp,
    regs::breakthrough, regs::direction,    regs::status,       regs::fw,         regs::uptime,
    regs::frames_ok,    regs::frames_err,   regs::exceptions,   regs::state,      regs::i2c_timeouts,
    regs::reg_phase,    regs::tune_step,    regs::tune_dwell,   regs::tune_detect, regs::tune_kp,
    regs::tune_ki,      regs::store,        regs::bench_mode,   regs::manual_mv,  regs::manual_limit,
    regs::tune_start,   regs::slave_addr};

// Position of a register in ALL_REGS, by name; -1 when the name is not a register.
constexpr int reg_index(std::string_view name) {
    for (std::size_t i = 0; i < ALL_REGS.size(); ++i)
        if (ALL_REGS[i].name == name) return int(i);
    return -1;
}
// Position of a register in ALL_REGS, by address (all addresses lie below 0x30).
int reg_index_of_addr(int addr);

// BY_NAME: the registers of ALL_REGS looked up by name, and only those.
struct RegsByName {
    const Reg* find(std::string_view name) const {
        int i = reg_index(name);
        return i < 0 ? nullptr : &ALL_REGS[std::size_t(i)];
    }
    const Reg* find(const QString& name) const;
    bool contains(std::string_view name) const { return reg_index(name) >= 0; }
    std::size_t size() const { return ALL_REGS.size(); }
};
inline constexpr RegsByName BY_NAME{};

// Status bits of the `status` register.
inline constexpr int STATUS_DIR_B = 0x001;
inline constexpr int STATUS_K3_ON = 0x002;
inline constexpr int STATUS_DIR_FAULT = 0x004;
inline constexpr int STATUS_COMMS_LOST = 0x008;
inline constexpr int STATUS_BREAKTHROUGH_INERT = 0x010;
inline constexpr int STATUS_MANUAL = 0x020;
inline constexpr int STATUS_MANUAL_TRIP = 0x040;
inline constexpr int STATUS_MEAS_FAULT = 0x080;
inline constexpr int STATUS_OVERCURRENT = 0x100;
inline constexpr int STATUS_SAFETY_HOLD = STATUS_MEAS_FAULT | STATUS_OVERCURRENT;
inline constexpr std::array<std::pair<int, std::string_view>, 9> STATUS_BITS{{
    {STATUS_DIR_B, "DIR_B"},
    {STATUS_K3_ON, "K3_ON"},
    {STATUS_DIR_FAULT, "DIR_FAULT"},
    {STATUS_COMMS_LOST, "COMMS_LOST"},
    {STATUS_BREAKTHROUGH_INERT, "BREAKTHROUGH_INERT"},
    {STATUS_MANUAL, "MANUAL"},
    {STATUS_MANUAL_TRIP, "MANUAL_TRIP"},
    {STATUS_MEAS_FAULT, "MEAS_FAULT"},
    {STATUS_OVERCURRENT, "OVERCURRENT"},
}};

// Regulator phases (`reg_phase`).
inline constexpr int PHASE_IDLE = 0;
inline constexpr int PHASE_APPROACH = 1;
inline constexpr int PHASE_REGULATE = 2;
// German name of a phase; empty for a value that is not a phase.
QString phase_name(int phase);
inline constexpr std::array<std::pair<int, std::string_view>, 3> PHASE_NAMES{{
    {PHASE_IDLE, "Bereit"}, {PHASE_APPROACH, "Anfahren"}, {PHASE_REGULATE, "Regelung"}}};

// EEPROM store register: commands written, statuses read back.
inline constexpr int STORE_CMD_SAVE = 1;
inline constexpr int STORE_CMD_DEFAULTS = 2;
inline constexpr int STORE_BUSY = 1;
inline constexpr int STORE_OK = 2;
inline constexpr int STORE_FAILED = 3;
inline constexpr std::array<std::pair<int, std::string_view>, 4> STORE_STATUS{{
    {0, "bereit"}, {STORE_BUSY, "speichert…"}, {STORE_OK, "gespeichert"}, {STORE_FAILED, "Fehler beim Speichern"}}};
// German text of a store status; empty for an unknown status.
QString store_status_text(int status);

inline constexpr int FW_SUPERVISION = 0x0103;
inline constexpr int UPTIME_WRAP = 65536;
inline constexpr double CURRENT_TOLERANCE = 0.2;
inline constexpr int SETPOINT_ON_DECI = 2;
inline constexpr double CTRL_VOLTAGE_MAX = 5.0;
inline constexpr int CTRL_VOLTAGE_MAX_MV = 5000;
inline constexpr double SNT_VOUT_MIN = 2.4;
inline constexpr int SLAVE_ADDR_MIN = 1;
inline constexpr int SLAVE_ADDR_MAX = 247;
inline constexpr int BENCH_OFF = 0;
inline constexpr int BENCH_MANUAL = 2;

// A map from register name to raw word, as the poll thread reads it: a fixed slot per
// register of ALL_REGS, so building and reading a sample allocates nothing. Words are
// 0..65535; an absent register has no slot filled.
class RawWords {
public:
    RawWords() { words_.fill(-1); }

    void insert(const Reg& reg, int raw) {
        words_[slot(reg)] = raw < 0 || raw > 0xFFFF ? -1 : raw;
        words_[REG_COUNT] = -1; // the sink slot of unknown registers stays empty
    }
    bool insert(std::string_view name, int raw);
    bool contains(const Reg& reg) const { return words_[slot(reg)] >= 0; }
    bool contains(std::string_view name) const;
    // The word, or `fallback` when the register is absent.
    int value(const Reg& reg, int fallback = -1) const {
        int w = words_[slot(reg)];
        return w < 0 ? fallback : w;
    }
    int value(std::string_view name, int fallback = -1) const;
    std::optional<int> get(const Reg& reg) const {
        int w = words_[slot(reg)];
        return w < 0 ? std::nullopt : std::optional<int>(w);
    }
    void remove(const Reg& reg) { words_[slot(reg)] = -1; }
    void clear() { words_.fill(-1); }
    int size() const;
    bool empty() const { return size() == 0; }
    // Names of the registers present, in ALL_REGS order.
    QStringList names() const;

    friend bool operator==(const RawWords&, const RawWords&) = default;

private:
    // Slot of a register; registers outside ALL_REGS share a sink slot that is always empty.
    static std::size_t slot(const Reg& reg) {
        int i = reg_index_of_addr(reg.addr);
        return i < 0 ? REG_COUNT : std::size_t(i);
    }
    std::array<std::int32_t, REG_COUNT + 1> words_;
};

} // namespace kelvra
