/*
 * Holds the simulated board's register map and takes changes from two sides: Modbus writes, which
 * pass access and value checks before they are applied, and bench commands, which skip most of
 * those checks. Current words live in regs_ and bench overrides in forced_; Modbus reads go
 * through word(), which prefers the override, while the board's own logic reads regs_, so forcing
 * a readback changes the report and not the behaviour. A store, a defaults load or a boot delay is
 * only started here as a tick count, and tick() runs it down.
 */
#include "board.h"

#include <algorithm>

namespace kelvra::sim {

namespace {

bool in_block(int addr, int first, int count) {
    return addr >= first && addr < first + count;
}

// Registers whose word the firmware computes; the bench can only force what they report.
bool derived(int addr) {
    return addr == regs::ctrl_voltage.addr || addr == regs::cell_voltage.addr ||
           addr == regs::cell_current.addr || addr == regs::status.addr || addr == regs::fw.addr ||
           addr == regs::state.addr || addr == regs::reg_phase.addr;
}

bool counter(int addr) {
    return addr == regs::uptime.addr || addr == regs::frames_ok.addr || addr == regs::frames_err.addr ||
           addr == regs::exceptions.addr || addr == regs::i2c_timeouts.addr;
}

} // namespace

Board::Board(const BoardConfig& config, const EepromImage& eeprom)
    : fw_(config.fw), cell_(config.knee, config.seed), eeprom_(eeprom) {
    // -1 means not forced. The array starts zeroed, and 0 is a valid forced word, so without this
    // fill every register would read 0.
    forced_.fill(-1);
    reg(regs::fw) = fw_.version & 0xFFFF;
    reg(regs::uptime) = config.uptime & 0xFFFF;
    load_params(eeprom_, true);
    update_readbacks();
}

// diag_words sets the length of the diagnostic block: 7 leaves its eighth address unserved, 0
// makes the range empty.
bool Board::served(int addr) const {
    return in_block(addr, regs::ctrl_voltage.addr, 8) || in_block(addr, regs::fw.addr, fw_.diag_words) ||
           in_block(addr, regs::tune_step.addr, 10) ||
           (addr == regs::slave_addr.addr && fw_.serves_slave_addr());
}

// The tuning range is one address longer here than in served(), which must still agree, so the
// extra address is writable only on firmware that serves it.
bool Board::writable(int addr) const {
    return served(addr) &&
           (in_block(addr, regs::setpoint.addr, 4) || in_block(addr, regs::tune_step.addr, 11));
}

int Board::read(int addr, int count, QList<int>& words) const {
    words.clear();
    for (int a = addr; a < addr + count; ++a)
        if (!served(a)) return EXC_ILLEGAL_ADDRESS;
    for (int a = addr; a < addr + count; ++a)
        words.append(word(a));
    return 0;
}

// Refusals are judged on the state before the request, but values are applied in address order, so
// a later one already sees the effect of an earlier one.
int Board::write(int addr, const QList<int>& values) {
    for (int i = 0; i < values.size(); ++i) {
        const int code = refusal(addr + i, values[i]);
        if (code) return code;
    }
    for (int i = 0; i < values.size(); ++i)
        apply(addr + i, values[i]);
    update_readbacks();
    return 0;
}

int Board::refusal(int addr, int value) const {
    if (!writable(addr)) return EXC_ILLEGAL_ADDRESS;
    if (addr == regs::setpoint.addr) return value > SETPOINT_MAX_DECI ? EXC_ILLEGAL_VALUE : 0;
    if (addr == regs::direction.addr) return value > 1 ? EXC_ILLEGAL_VALUE : 0;
    if (addr == regs::bench_mode.addr) return value > BENCH_MANUAL ? EXC_ILLEGAL_VALUE : 0;
    if (addr == regs::manual_mv.addr || addr == regs::tune_start.addr)
        return value > CTRL_VOLTAGE_MAX_MV ? EXC_ILLEGAL_VALUE : 0;
    if (addr == regs::store.addr) {
        if (value != STORE_CMD_SAVE && value != STORE_CMD_DEFAULTS) return EXC_ILLEGAL_VALUE;
        // A defaults load counts as busy too. An unknown command is refused as an illegal value
        // even then, because that check comes first.
        return store_ticks_ > 0 ? EXC_BUSY : 0;
    }
    if (addr == regs::slave_addr.addr) {
        if (value < SLAVE_ADDR_MIN || value > SLAVE_ADDR_MAX) return EXC_ILLEGAL_VALUE;
        // Readdressing a running board would orphan the cell from its master.
        return reg(regs::setpoint) >= SETPOINT_ON_DECI ? EXC_ILLEGAL_VALUE : 0;
    }
    return 0;
}

void Board::apply(int addr, int value) {
    if (addr == regs::direction.addr) {
        // The pole relay is never switched under current: the write is taken, the relay
        // stays, and the status word says so until the cell is off.
        if (energized() && value != reg(regs::direction)) {
            // Logged once per fault, although every further attempt is refused. Writing the
            // present direction passes, but does not clear the fault.
            if (!dir_fault_) say(QStringLiteral("direction change refused while running"));
            dir_fault_ = true;
            return;
        }
    } else if (addr == regs::store.addr) {
        // The register shows busy instead of the command, so the command is kept aside for
        // tick_store(). That builds the image when the ticks run out, so parameters written during
        // the 30 ticks of a save are stored as well.
        store_cmd_ = value;
        store_ticks_ = value == STORE_CMD_SAVE ? STORE_TICKS : DEFAULTS_TICKS;
        regs_[std::size_t(addr)] = STORE_BUSY;
        say(value == STORE_CMD_SAVE ? QStringLiteral("EEPROM store started")
                                    : QStringLiteral("loading firmware defaults"));
        return;
    } else if (addr == regs::bench_mode.addr) {
        manual_trip_ = false; // a new choice of mode acknowledges the trip
    } else if (addr == regs::slave_addr.addr && value != slave()) {
        say(QStringLiteral("readdressed from %1 to %2").arg(slave()).arg(value));
    }
    regs_[std::size_t(addr)] = value & 0xFFFF;
}

void Board::load_params(const EepromImage& image, bool with_identity) {
    for (int addr : STORED_ADDRS) {
        // The defaults leave the pole relay and the board's address alone: the first
        // would switch under a running cell, the second would cut the master off.
        if (!with_identity && (addr == regs::direction.addr || addr == regs::slave_addr.addr)) continue;
        regs_[std::size_t(addr)] = image.get(addr);
    }
    if (slave() < SLAVE_ADDR_MIN || slave() > SLAVE_ADDR_MAX) reg(regs::slave_addr) = SLAVE_ADDR_MIN;
}

void Board::count(const Reg& r) {
    reg(r) = (reg(r) + 1) & 0xFFFF;
}

void Board::note_frame_ok() {
    count(regs::frames_ok);
    since_poll_ = 0;
    poll_seen_ = true;
}

void Board::note_frame_error() {
    count(regs::frames_err);
}

void Board::note_exception() {
    count(regs::exceptions);
}

// Judged by what is commanded, not by the relay: a run held off by a fault still counts, and so
// does manual mode at 0 mV.
bool Board::energized() const {
    return reg(regs::setpoint) >= SETPOINT_ON_DECI || reg(regs::bench_mode) == BENCH_MANUAL;
}

int Board::word(int addr) const {
    if (addr < 0 || addr >= REG_SPACE || reg_index_of_addr(addr) < 0) return -1;
    const int forced = forced_[std::size_t(addr)];
    return forced >= 0 ? forced : regs_[std::size_t(addr)];
}

QString Board::set_word(int addr, int value) {
    if (addr < 0 || addr >= REG_SPACE || reg_index_of_addr(addr) < 0)
        return QStringLiteral("no such register");
    if (value < 0 || value > 0xFFFF) return QStringLiteral("value must be a word, 0 to 65535");
    // Only the override is set; regs_ goes on being computed underneath, so a release shows the
    // current value at once.
    if (derived(addr)) {
        forced_[std::size_t(addr)] = value;
        return {};
    }
    if (addr == regs::slave_addr.addr && (value < SLAVE_ADDR_MIN || value > SLAVE_ADDR_MAX))
        return QStringLiteral("slave_addr must be %1 to %2").arg(SLAVE_ADDR_MIN).arg(SLAVE_ADDR_MAX);
    if (addr == regs::uptime.addr) sub_second_ = 0;
    if (addr == regs::store.addr) store_ticks_ = 0; // a forced status ends a store in progress
    regs_[std::size_t(addr)] = value;
    // No derived word depends on a counter, so the readbacks need no refresh.
    if (!counter(addr)) update_readbacks();
    return {};
}

void Board::release(int addr) {
    if (addr >= 0 && addr < REG_SPACE) forced_[std::size_t(addr)] = -1;
}

void Board::release_all() {
    forced_.fill(-1);
}

// The refusal text splits the version word into bytes: 0x0102 gives 1 and 2, padded to "1.02".
QString Board::trip_overcurrent() {
    if (!fw_.supervised())
        return QStringLiteral("firmware %1.%2 has no overcurrent supervision")
            .arg(fw_.version >> 8)
            .arg(fw_.version & 0xFF, 2, 10, QLatin1Char('0'));
    // tick_drive() clears the latch whenever the setpoint is this low, so a trip set here would
    // vanish on the next tick.
    if (reg(regs::setpoint) < SETPOINT_ON_DECI)
        return QStringLiteral("no regulated run to trip: the setpoint is below 0.2 A");
    overcurrent_ = true;
    stop_regulator();
    k3_ = false;
    ctrl_ = 0.0;
    say(QStringLiteral("overcurrent: cell switched off until the setpoint is below 0.2 A"));
    update_readbacks();
    return {};
}

QString Board::set_meas_fault(bool on) {
    if (on && !fw_.supervised())
        return QStringLiteral("firmware %1.%2 has no measurement supervision")
            .arg(fw_.version >> 8)
            .arg(fw_.version & 0xFF, 2, 10, QLatin1Char('0'));
    if (on != meas_fault_) say(on ? QStringLiteral("measurement fault") : QStringLiteral("measurement back"));
    meas_fault_ = on;
    // Restarts the retry interval, so the first timeout is counted a full interval after the fault
    // is set.
    i2c_ticks_ = 0;
    update_readbacks();
    return {};
}

// Parameters not yet stored are lost, and a store in progress is dropped before it reaches the
// EEPROM. The bench's own conditions survive: forced words, the measurement fault and the failing
// store.
void Board::restart() {
    say(QStringLiteral("restart"));
    for (const Reg* r : {&regs::setpoint, &regs::bench_mode, &regs::manual_mv, &regs::store, &regs::uptime,
                         &regs::frames_ok, &regs::frames_err, &regs::exceptions, &regs::i2c_timeouts})
        reg(*r) = 0;
    load_params(eeprom_, true);
    comms_lost_ = dir_fault_ = manual_trip_ = overcurrent_ = false;
    store_ticks_ = store_cmd_ = 0;
    stop_regulator();
    k3_ = false;
    ctrl_ = 0.0;
    sub_second_ = since_poll_ = i2c_ticks_ = 0;
    poll_seen_ = false;
    boot_ticks_ = BOOT_TICKS;
    update_readbacks();
}

void Board::say(const QString& text) const {
    if (log) log(text);
}

} // namespace kelvra::sim
