// The simulated board in-process, tick by tick: the regulator's phases and tuning, the
// status bits and their conditions, the diagnostic counters and the EEPROM.
#include "sim/board.h"

#include <QTest>

#include <algorithm>
#include <functional>

using namespace kelvra;
using namespace kelvra::sim;

namespace {

// Puts a simulated board on the bench for one test. Registers go through w and write, time passes
// only through run and run_until, and faults are injected on the public board member. One tick is
// 10 ms, so 100 ticks are one second.
struct Bench {
    explicit Bench(Firmware fw = {}, const EepromImage& image = factory_image(), int uptime = 0)
        : board(BoardConfig{fw, uptime}, image) {}

    int w(const Reg& r) const { return board.word(r.addr); }
    // Returns the board's answer: 0 when the write was answered, otherwise an exception code such
    // as EXC_BUSY. A 0 does not prove that the value was taken, as the refused direction change
    // below shows.
    int write(const Reg& r, int value) { return board.write(r.addr, {value}); }
    // True as soon as one of the bits in the mask is set, so two conditions need two calls.
    bool bit(int mask) const { return w(regs::status) & mask; }
    double current() const { return w(regs::cell_current) / 10.0; }

    // Runs ticks with a poll every 100 ms, as a master at 10 Hz would.
    void run(int ticks, bool polled = true) {
        // The count restarts with each call, so a polled call polls on its very first tick. Code
        // that steps one tick at a time must therefore pass its own i % 10 == 0, or it would poll
        // at 100 Hz.
        for (int i = 0; i < ticks; ++i) {
            if (polled && i % 10 == 0) board.note_frame_ok();
            board.tick();
        }
    }
    // Runs until the condition holds; false if it did not within `limit` ticks.
    bool run_until(const std::function<bool()>& done, int limit) {
        // The condition is checked before each tick, so one that already holds costs no time. With
        // a limit of 10 there are up to 10 ticks and 11 checks, the last one after the final tick.
        for (int i = 0; i < limit; ++i) {
            if (done()) return true;
            run(1, i % 10 == 0);
        }
        return done();
    }

    Board board;
};

} // namespace

// Each test function builds its own Bench, so no board state carries over and the order of the
// tests does not matter. A function ending in _data supplies the rows for the test of the same
// name.
class TestSimBoard : public QObject {
    Q_OBJECT

private slots:
    void approach_then_regulation() {
        Bench b;
        QCOMPARE(b.write(regs::setpoint, 30), 0);
        // Starts with the phase before the first tick and then grows only on a change. The
        // comparison thus covers the order of the phases and also catches a fall back to an
        // earlier one.
        QList<int> phases{b.w(regs::reg_phase)};
        for (int i = 0; i < 300; ++i) {
            b.run(1, i % 10 == 0);
            if (phases.last() != b.w(regs::reg_phase)) phases << b.w(regs::reg_phase);
        }
        QCOMPARE(phases, (QList<int>{PHASE_IDLE, PHASE_APPROACH, PHASE_REGULATE}));
        QVERIFY2(std::abs(b.current() - 3.0) <= CURRENT_TOLERANCE, qPrintable(QString::number(b.current())));
        QVERIFY(b.bit(STATUS_K3_ON));
        QCOMPARE(b.w(regs::state), 1);
        // 3 A through 0.8 ohm above a 3.0 V knee is 5.4 V, 2.25 V of control voltage.
        QVERIFY(std::abs(b.w(regs::cell_voltage) - 54) <= 1);
        // The register counts tenths of a volt, so 2.25 V lies between 22 and 23 and the tolerance
        // of one accepts 21 to 23.
        QVERIFY(std::abs(b.w(regs::ctrl_voltage) - 22) <= 1);

        QCOMPARE(b.write(regs::setpoint, 1), 0); // below 0.2 A: off
        b.run(1);
        QCOMPARE(b.w(regs::reg_phase), PHASE_IDLE);
        QCOMPARE(b.w(regs::ctrl_voltage), 0);
        QVERIFY(!b.bit(STATUS_K3_ON));
        // Phase, control voltage and relay bit are checked one tick after switching off; the
        // measured current gets 20 more ticks to reach zero.
        b.run(20);
        QCOMPARE(b.w(regs::cell_current), 0);
    }

    void approach_steps_from_tune_start() {
        Bench b;
        b.write(regs::breakthrough, 0); // inert: only the current ends the approach
        b.write(regs::tune_start, 500); // 0.5 V
        b.write(regs::tune_step, 2);    // 0.2 V
        b.write(regs::tune_dwell, 5);
        b.write(regs::setpoint, 20);
        // The first tick enters the approach and puts out the start voltage, read as 5 tenths.
        // Each further dwell of 5 ticks adds one step of 0.2 V: 7, then 9.
        b.run(1);
        QCOMPARE(b.w(regs::reg_phase), PHASE_APPROACH);
        QCOMPARE(b.w(regs::ctrl_voltage), 5);
        b.run(5);
        QCOMPARE(b.w(regs::ctrl_voltage), 7);
        b.run(5);
        QCOMPARE(b.w(regs::ctrl_voltage), 9);
        QVERIFY(b.run_until([&] { return b.w(regs::reg_phase) == PHASE_REGULATE; }, 500));
        QVERIFY(b.w(regs::cell_current) >= 3); // handed over at tune_detect
    }

    void breakthrough_ends_the_approach_data() {
        QTest::addColumn<int>("breakthrough");
        QTest::addColumn<bool>("inert");
        QTest::newRow("3.0 V") << 30 << false;
        QTest::newRow("2.5 V") << 25 << false;
        QTest::newRow("2.4 V, inert") << 24 << true;
        QTest::newRow("0 V, inert") << 0 << true;
    }
    void breakthrough_ends_the_approach() {
        QFETCH(int, breakthrough);
        QFETCH(bool, inert);
        Bench b;
        b.write(regs::breakthrough, breakthrough);
        // Raised above the 1.0 A setpoint so that the two ways out of the approach can be told
        // apart by the current at the hand-over.
        b.write(regs::tune_detect, 20); // 2 A: far beyond the knee
        // Checked without a tick in between: the inert bit must follow the written value at once.
        // The rows place the border between 2.4 V, the supply's lowest output, and 2.5 V.
        QCOMPARE(b.bit(STATUS_BREAKTHROUGH_INERT), inert);
        b.write(regs::setpoint, 10);
        QVERIFY(b.run_until([&] { return b.w(regs::reg_phase) == PHASE_REGULATE; }, 3000));
        // An effective breakthrough hands over near the knee; an inert one only once the
        // current passed the detection threshold.
        if (inert)
            QVERIFY(b.current() >= 1.9);
        else
            QVERIFY(b.current() < 1.0);
    }

    void step_response_data() {
        QTest::addColumn<int>("ki");
        // Ticks count from the setpoint step. The loop starts at tick 1, so -1 in not_settled_at
        // never matches and switches that check off. The overshoot columns are in amperes above
        // 3.0 A.
        QTest::addColumn<int>("settled_by");     // ticks, or -1
        QTest::addColumn<int>("not_settled_at"); // ticks, or -1
        QTest::addColumn<double>("min_overshoot");
        QTest::addColumn<double>("max_overshoot");
        QTest::newRow("ki 50: settles, no overshoot") << 50 << 100 << -1 << 0.0 << 0.2;
        QTest::newRow("ki 300: overshoots") << 300 << 200 << -1 << 0.5 << 10.0;
        QTest::newRow("ki 5: creeps") << 5 << 1500 << 100 << 0.0 << 0.2;
    }
    // Steps a settled regulator from 1.0 A to 3.0 A and measures when the current enters the
    // tolerance band for good and how far it peaks above the target.
    void step_response() {
        QFETCH(int, ki);
        QFETCH(int, settled_by);
        QFETCH(int, not_settled_at);
        QFETCH(double, min_overshoot);
        QFETCH(double, max_overshoot);
        Bench b;
        b.write(regs::tune_ki, ki);
        b.write(regs::setpoint, 10);
        QVERIFY(b.run_until([&] { return b.w(regs::reg_phase) == PHASE_REGULATE; }, 1000));
        b.run(1500); // settled on 1.0 A
        b.write(regs::setpoint, 30);
        int entered = -1;
        double peak = 0.0;
        for (int t = 1; t <= 2000; ++t) {
            b.run(1, t % 10 == 0);
            const double i = b.current();
            peak = std::max(peak, i);
            // The small extra keeps a reading exactly on the edge of the band inside it, despite
            // rounding in the division by 10.
            if (std::abs(i - 3.0) <= CURRENT_TOLERANCE + 1e-9) {
                if (entered < 0) entered = t;
            } else {
                // Leaving the band discards the entry, so only the last unbroken stay counts. In
                // at tick 40, out at 60 and back at 90 gives 90.
                entered = -1;
            }
            if (t == not_settled_at) QVERIFY2(entered < 0, "settled too early");
        }
        // A run that ends outside the band leaves -1 here, which the first half of the condition
        // rejects.
        QVERIFY2(entered > 0 && entered <= settled_by, qPrintable(QString::number(entered)));
        QVERIFY2(peak - 3.0 >= min_overshoot && peak - 3.0 <= max_overshoot,
                 qPrintable(QString::number(peak)));
        QVERIFY(!b.bit(STATUS_OVERCURRENT));
    }

    void ramp_limits_the_rise() {
        Bench b;
        b.write(regs::ramp, 60); // 6.0 A/min: 0.1 A/s
        b.write(regs::setpoint, 10);
        QVERIFY(b.run_until([&] { return b.w(regs::reg_phase) == PHASE_REGULATE; }, 1000));
        b.run(1500);
        QVERIFY(std::abs(b.current() - 1.0) <= 0.2);
        b.write(regs::setpoint, 30);
        b.run(500); // 5 s: 0.5 A further
        QVERIFY2(std::abs(b.current() - 1.5) <= 0.2, qPrintable(QString::number(b.current())));
        // The ramp holds back only a rise. At 0.1 A/s the way from 1.5 A down to 1.0 A would take
        // 5 s; the check comes after 1 s.
        b.write(regs::setpoint, 10); // lower: at once
        b.run(100);
        QVERIFY(std::abs(b.current() - 1.0) <= 0.2);
    }

    void direction_refused_while_running() {
        Bench b;
        QCOMPARE(b.write(regs::direction, 1), 0);
        b.run(1);
        QVERIFY(b.bit(STATUS_DIR_B));
        b.write(regs::setpoint, 20);
        b.run(10);
        // The 0 returned here is only the answer to the write. The refusal shows in the register
        // keeping 1 and in the fault bit, which stays until the setpoint is back at zero and a
        // tick has passed.
        QCOMPARE(b.write(regs::direction, 0), 0); // answered, but refused
        QCOMPARE(b.w(regs::direction), 1);
        QVERIFY(b.bit(STATUS_DIR_FAULT) && b.bit(STATUS_DIR_B));
        b.run(50);
        QVERIFY(b.bit(STATUS_DIR_FAULT));
        b.write(regs::setpoint, 0);
        b.run(1);
        QVERIFY(!b.bit(STATUS_DIR_FAULT));
        QCOMPARE(b.write(regs::direction, 0), 0);
        QVERIFY(!b.bit(STATUS_DIR_B));
    }

    void comms_watchdog() {
        Bench b;
        b.write(regs::setpoint, 20);
        b.board.note_frame_ok();
        // Unpolled on purpose, since a polled run would feed the watchdog. Tick 100 is still
        // within the limit and tick 101 trips it, which also clears the setpoint.
        b.run(100, false); // exactly 1 s: still fine
        QVERIFY(!b.bit(STATUS_COMMS_LOST));
        b.run(1, false);
        QVERIFY(b.bit(STATUS_COMMS_LOST));
        QCOMPARE(b.w(regs::setpoint), 0);
        b.run(5, false);
        QVERIFY(!b.bit(STATUS_K3_ON));
        // The first poll afterwards still sees the bit; the tick after it clears it.
        b.board.note_frame_ok();
        QVERIFY(b.bit(STATUS_COMMS_LOST));
        b.run(1, false);
        QVERIFY(!b.bit(STATUS_COMMS_LOST));
    }

    // With the setpoint at zero, 5 s of silence must not count as lost communication.
    void watchdog_sleeps_while_idle() {
        Bench b;
        b.run(500, false);
        QVERIFY(!b.bit(STATUS_COMMS_LOST));
    }

    void manual_drive_data() {
        QTest::addColumn<int>("manual_mv");
        QTest::addColumn<bool>("trips");
        QTest::newRow("1.5 V: 0.75 A, under the limit") << 1500 << false;
        QTest::newRow("2.5 V: 3.75 A, trips at 2 A") << 2500 << true;
        QTest::newRow("0 V: the supply's 2.4 V, no current") << 0 << false;
    }
    void manual_drive() {
        QFETCH(int, manual_mv);
        QFETCH(bool, trips);
        Bench b;
        QCOMPARE(b.write(regs::manual_mv, manual_mv), 0);
        QCOMPARE(b.write(regs::bench_mode, BENCH_MANUAL), 0);
        // Polled, so the manual drive is not mixed up with the watchdog. One second is enough for
        // the trip in the 2.5 V row.
        b.run(100);
        QCOMPARE(b.bit(STATUS_MANUAL_TRIP), trips);
        QCOMPARE(b.bit(STATUS_MANUAL), !trips);
        QCOMPARE(b.bit(STATUS_K3_ON), !trips);
        // A trip switches the mode register back to off by itself, while a drive under the limit
        // keeps it.
        QCOMPARE(b.w(regs::bench_mode), trips ? BENCH_OFF : BENCH_MANUAL);
        QCOMPARE(b.w(regs::reg_phase), PHASE_IDLE);
        if (!trips) QCOMPARE(b.w(regs::ctrl_voltage), manual_mv / 100);
        // After a trip the register already reads BENCH_OFF, so it is the write itself that
        // acknowledges, not a change of value.
        b.write(regs::bench_mode, BENCH_OFF); // a new choice acknowledges the trip
        b.run(1);
        QVERIFY(!b.bit(STATUS_MANUAL_TRIP) && !b.bit(STATUS_K3_ON));
    }

    void overcurrent_when_regulation_loses_the_current() {
        Bench b;
        b.write(regs::setpoint, 5);
        QVERIFY(b.run_until([&] { return b.w(regs::reg_phase) == PHASE_REGULATE; }, 1000));
        b.run(200);
        // A knee below the supply's lowest output: even at zero control voltage 2.4 A flow.
        b.board.set_knee(0.5);
        QVERIFY(b.run_until([&] { return b.bit(STATUS_OVERCURRENT); }, 200));
        b.run(5);
        QVERIFY(!b.bit(STATUS_K3_ON));
        QCOMPARE(b.w(regs::reg_phase), PHASE_IDLE);
        // Removes the cause first, so the bit that remains can only come from the latch.
        b.board.set_knee(3.0);
        b.run(100);
        QVERIFY(b.bit(STATUS_OVERCURRENT)); // latched
        b.write(regs::setpoint, 0);
        b.run(1);
        QVERIFY(!b.bit(STATUS_OVERCURRENT));
    }

    // Nothing is injected here: the integral gain alone, 40 times the default of 50, must drive
    // the current into the trip. A gain of 300 overshoots in step_response without tripping.
    void unstable_tuning_trips() {
        Bench b;
        b.write(regs::tune_ki, 2000);
        b.write(regs::setpoint, 30);
        QVERIFY(b.run_until([&] { return b.bit(STATUS_OVERCURRENT); }, 1000));
    }

    void old_firmware_has_no_supervision() {
        Bench b(Firmware{0x0102, 8});
        b.write(regs::setpoint, 5);
        QVERIFY(b.run_until([&] { return b.w(regs::reg_phase) == PHASE_REGULATE; }, 1000));
        b.board.set_knee(0.5);
        // Longer than the 200 ticks within which the default firmware must trip in the same
        // situation.
        b.run(300);
        QVERIFY(!b.bit(STATUS_OVERCURRENT));
        QVERIFY(b.current() > 2.0); // nothing holds the current down
        // The board's commands return an empty string on success and a reason when refused. This
        // firmware refuses both faults, and the measurement bit stays clear.
        QVERIFY(!b.board.trip_overcurrent().isEmpty());
        QVERIFY(!b.board.set_meas_fault(true).isEmpty());
        QVERIFY(!b.bit(STATUS_MEAS_FAULT));
    }

    void commanded_overcurrent() {
        Bench b;
        // With the setpoint still at zero the command is refused, and the reason names the 0.2 A
        // threshold.
        QVERIFY(b.board.trip_overcurrent().contains(QStringLiteral("below 0.2 A")));
        b.write(regs::setpoint, 20);
        b.run(50);
        QCOMPARE(b.board.trip_overcurrent(), QString());
        QVERIFY(b.bit(STATUS_OVERCURRENT) && !b.bit(STATUS_K3_ON));
        // The setpoint is still 2 A, yet the relay must not close again while the trip is latched.
        b.run(50);
        QVERIFY(b.bit(STATUS_OVERCURRENT) && !b.bit(STATUS_K3_ON));
    }

    void measurement_fault() {
        Bench b;
        b.write(regs::setpoint, 20);
        QVERIFY(b.run_until([&] { return b.w(regs::reg_phase) == PHASE_REGULATE; }, 1000));
        QCOMPARE(b.board.set_meas_fault(true), QString());
        b.run(100);
        QVERIFY(b.bit(STATUS_MEAS_FAULT) && !b.bit(STATUS_K3_ON));
        QCOMPARE(b.w(regs::ctrl_voltage), 0);
        // 100 ticks with the fault give 10 timeouts, one for every 10 ticks. The count stays at 10
        // after the recovery, so it is neither reset nor continued.
        QCOMPARE(b.w(regs::i2c_timeouts), 10);
        b.board.set_meas_fault(false);
        b.run(1);
        QVERIFY(!b.bit(STATUS_MEAS_FAULT));
        // The setpoint was not written again: it outlasts the fault, and regulation must be
        // reached with it.
        QVERIFY(b.run_until([&] { return b.w(regs::reg_phase) == PHASE_REGULATE; }, 1000));
        QCOMPARE(b.w(regs::i2c_timeouts), 10);
    }

    void store_then_restart() {
        Bench b;
        b.write(regs::tune_ki, 77);
        b.write(regs::direction, 1);
        QCOMPARE(b.write(regs::store, STORE_CMD_SAVE), 0);
        QCOMPARE(b.w(regs::store), STORE_BUSY);
        QCOMPARE(b.write(regs::store, STORE_CMD_SAVE), EXC_BUSY);
        // Stops one tick short to pin the exact length of the save; the next tick must finish it.
        b.run(STORE_TICKS - 1);
        QCOMPARE(b.w(regs::store), STORE_BUSY);
        b.run(1);
        QCOMPARE(b.w(regs::store), STORE_OK);
        QCOMPARE(b.board.eeprom().get(regs::tune_ki.addr), 77);

        // Changed after the save and not stored, so the 77 read after the restart can only come
        // from the EEPROM. The setpoint and the 2.5 s of running give the restart something to
        // clear.
        b.write(regs::tune_ki, 10);
        b.write(regs::setpoint, 20);
        b.run(250);
        b.board.restart();
        QVERIFY(b.board.booting());
        QCOMPARE(b.w(regs::tune_ki), 77);
        QCOMPARE(b.w(regs::direction), 1);
        QCOMPARE(b.w(regs::setpoint), 0);
        QCOMPARE(b.w(regs::uptime), 0);
        QCOMPARE(b.w(regs::frames_ok), 0);
        QCOMPARE(b.w(regs::store), 0);
        b.run(BOOT_TICKS);
        QVERIFY(!b.board.booting());
    }

    void load_defaults() {
        Bench b;
        b.write(regs::tune_ki, 77);
        b.write(regs::ramp, 5);
        b.write(regs::direction, 1);
        b.write(regs::slave_addr, 9);
        QCOMPARE(b.write(regs::store, STORE_CMD_DEFAULTS), 0);
        QCOMPARE(b.w(regs::store), STORE_BUSY);
        b.run(DEFAULTS_TICKS);
        // Loading the defaults ends with 0 in the register, unlike a save, which ends with
        // STORE_OK.
        QCOMPARE(b.w(regs::store), 0);
        QCOMPARE(b.w(regs::tune_ki), 50);
        QCOMPARE(b.w(regs::ramp), 0);
        QCOMPARE(b.w(regs::direction), 1); // the pole relay and the address stay
        QCOMPARE(b.board.slave(), 9);
    }

    void store_failure_data() {
        QTest::addColumn<bool>("commanded");
        QTest::newRow("storefail on") << true;
        QTest::newRow("EEPROM refuses") << false;
    }
    void store_failure() {
        QFETCH(bool, commanded);
        Bench b;
        b.board.set_store_fails(commanded);
        // Stands in for an EEPROM that refuses the image; returning false reports the failure.
        b.board.persist = [](const EepromImage&) { return false; };
        b.write(regs::tune_ki, 77);
        b.write(regs::store, STORE_CMD_SAVE);
        b.run(STORE_TICKS);
        QCOMPARE(b.w(regs::store), STORE_FAILED);
        // A failed save must leave the stored image as it was, here with the factory value of 50.
        QCOMPARE(b.board.eeprom().get(regs::tune_ki.addr), 50);
    }

    void readdressing_data() {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("setpoint");
        QTest::addColumn<int>("code");
        QTest::newRow("5 at rest") << 5 << 0 << 0;
        QTest::newRow("247 at rest") << 247 << 0 << 0;
        QTest::newRow("0") << 0 << 0 << EXC_ILLEGAL_VALUE;
        QTest::newRow("248") << 248 << 0 << EXC_ILLEGAL_VALUE;
        // A setpoint below 0.2 A counts as at rest, so 0.1 A still allows a new address and 0.2 A
        // refuses it.
        QTest::newRow("5 at 0.1 A") << 5 << 1 << 0;
        QTest::newRow("5 at 0.2 A") << 5 << 2 << EXC_ILLEGAL_VALUE;
    }
    void readdressing() {
        QFETCH(int, value);
        QFETCH(int, setpoint);
        QFETCH(int, code);
        Bench b;
        b.write(regs::setpoint, setpoint);
        QCOMPARE(b.write(regs::slave_addr, value), code);
        // An accepted address applies at once, without a tick; after a refusal the board keeps
        // address 1.
        QCOMPARE(b.board.slave(), code ? 1 : value);
    }

    void uptime_wraps() {
        // Starts one second before the wrap, since counting up to 65535 s would take millions of
        // ticks.
        Bench b({}, factory_image(), UPTIME_WRAP - 1);
        QCOMPARE(b.w(regs::uptime), 65535);
        b.run(TICKS_PER_SECOND);
        QCOMPARE(b.w(regs::uptime), 0);
    }

    void forced_words() {
        Bench b;
        QCOMPARE(b.board.set_word(regs::status.addr, STATUS_SAFETY_HOLD), QString());
        b.run(10);
        // A forced status word survives the ticks instead of being worked out anew. Releasing it
        // brings the real value back at once, here 0 for an idle board.
        QCOMPARE(b.w(regs::status), STATUS_SAFETY_HOLD);
        b.board.release(regs::status.addr);
        QCOMPARE(b.w(regs::status), 0);
        QCOMPARE(b.board.set_word(regs::uptime.addr, 65530), QString()); // a counter counts on
        b.run(TICKS_PER_SECOND);
        QCOMPARE(b.w(regs::uptime), 65531);
        // Forcing has limits too: address 0 and the word at 0x09 are refused with a reason.
        QVERIFY(!b.board.set_word(regs::slave_addr.addr, 0).isEmpty());
        QVERIFY(!b.board.set_word(0x09, 1).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSimBoard)
#include "test_sim_board.moc"
