// kelvra-sim as a child process, driven by the program's own RTU master over a real
// pseudo-terminal: the register blocks of every firmware variant (over the tunnel too),
// exceptions, a run through approach into regulation, the EEPROM store, readdressing,
// and every fault command with the link error or status bit it promises.
#include "support/sim_process.h"

#include "link/registers.h"
#include "link/rtu.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <functional>
#include <memory>

using namespace kelvra;
using kelvra::testing::SimProcess;

namespace {

// The timeout is in seconds, and one Master serves one test. Callers own it through the returned
// pointer, so a port closes when the test function ends, or earlier when a test calls reset().
std::unique_ptr<Master> open_master(const QString& port, int slave = 1, double timeout = 0.5) {
    return std::make_unique<Master>(port, slave, 57600, 'E', 1, timeout);
}

// The exception code of a read, 0 when it succeeded.
int read_code(Master& m, int addr, int count, QList<int>* words = nullptr) {
    // Only ModbusException, the board's own refusal, becomes a number. Silence or a damaged reply
    // leaves as an exception, so a code of 0 means data really came back. On a refusal `words`
    // keeps what the caller last had in it.
    try {
        const QList<int> got = m.read_regs(addr, count);
        if (words) *words = got;
        return 0;
    } catch (const ModbusException& e) {
        return e.code();
    }
}

int write_code(Master& m, int addr, int value) {
    try {
        m.write_reg(addr, value);
        return 0;
    } catch (const ModbusException& e) {
        return e.code();
    }
}

// Each call is a request of its own on the line, which matters to frame_counters(), where these
// reads are part of the expected count. A refused address throws here instead of giving a value.
int word(Master& m, const Reg& r) {
    return m.read_regs(r.addr, 1).first();
}

// After a restart the board is deaf while it boots: waits until it answers again.
bool wait_for_boot(Master& m) {
    // There is no sleep in the loop: each failed attempt already waits for the Master's own
    // timeout, and that sets the pace. Only NoReply counts as still booting; any other link error
    // escapes to the test. The limit is checked between attempts, so the last one may end slightly
    // after 5 s.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000) {
        try {
            m.read_regs(regs::fw.addr, 1);
            return true;
        } catch (const NoReply&) {
        }
    }
    return false;
}

// Polls the board every 50 ms (which also keeps its watchdog fed) until `done` holds.
bool poll_until(Master& m, const std::function<bool()>& done, int limit_ms = 10000) {
    // The read comes before `done`, so a condition is always judged after fresh traffic and the
    // watchdog is fed even if `done` itself reads nothing. The eight words are thrown away. Errors
    // are not caught, so a lost reply ends the test instead of counting as "not yet".
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < limit_ms) {
        m.read_regs(regs::ctrl_voltage.addr, 8);
        if (done()) return true;
        QThread::msleep(50);
    }
    return false;
}

} // namespace

// Tests that set a current, change the address or restart the board start their own simulator.
// exceptions(), unknown_function(), frame_counters() and line_faults() use shared_, because they
// leave it able to serve the next test. Slots ending in _data supply the rows for the slot of the
// same name.
class TestSimPty : public QObject {
    Q_OBJECT

private slots:
    // Qt runs this first. Skipping or failing here keeps every other slot from running, so none of
    // them has to check that shared_ is up.
    void initTestCase() {
        if (SimProcess::binary().isEmpty()) QSKIP("KELVRA_SIM is not set");
        QVERIFY2(shared_.start(), qPrintable(shared_.error()));
    }

    void blocks_data() {
        QTest::addColumn<bool>("tunnel");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("fw");
        QTest::addColumn<int>("diag8");
        QTest::addColumn<int>("diag7");
        QTest::addColumn<int>("bench5");
        for (const bool tunnel : {false, true}) {
            // Streams the tunnel flag as the first column and returns the row, so the lines below
            // add only the other five values. Both passes of the loop build the same six variants,
            // once for each kind of line.
            const auto row = [tunnel](const char* name) -> QTestData& {
                const QString label = QLatin1String(tunnel ? "tunnel, " : "pty, ") + QLatin1String(name);
                return QTest::newRow(qPrintable(label)) << tunnel;
            };
            row("1.04") << QStringList{} << 0x0104 << 0 << 0 << 0;
            row("1.03") << QStringList{"--fw", "1.03"} << 0x0103 << 0 << 0 << 2;
            row("1.02") << QStringList{"--fw", "1.02"} << 0x0102 << 0 << 0 << 2;
            // The diag and bench columns hold exception codes, 0 for success. Here eight words
            // from 0x10 are refused and seven are read, so only the last word, 0x17, is absent. In
            // the 1.03 and 1.02 rows it is 0x2A that is absent: five words from 0x26 fail while
            // four succeed.
            row("no phase") << QStringList{"--no-phase"} << 0x0104 << 2 << 0 << 0;
            // With the whole block refused there is no firmware word to compare. The -1 is never
            // looked at, because blocks() checks `fw` only when diag7 is 0.
            row("no diagnostics") << QStringList{"--no-diag"} << -1 << 2 << 2 << 0;
            row("slave 9") << QStringList{"--slave", "9"} << 0x0104 << 0 << 0 << 0;
        }
    }
    void blocks() {
        QFETCH(bool, tunnel);
        QFETCH(QStringList, args);
        QFETCH(int, fw);
        QFETCH(int, diag8);
        QFETCH(int, diag7);
        QFETCH(int, bench5);
        // Used twice: as the address the Master talks to, and as the value expected in 0x2A, the
        // last of the five bench words.
        const int slave = args.contains(QStringLiteral("--slave")) ? 9 : 1;
        // Port 0 lets the system pick a free port, so parallel runs do not collide. The real
        // number is known only after start(), which is why the URL is built after it.
        if (tunnel)
            args << QStringLiteral("--tunnel") << QStringLiteral("127.0.0.1:0") << QStringLiteral("--key")
                 << QStringLiteral("k");
        SimProcess sim(args);
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        auto m = tunnel ? std::make_unique<Master>(
                              QStringLiteral("tunlok://k@127.0.0.1:%1").arg(sim.tunnel_port()), slave)
                        : open_master(sim.pty(), slave);

        QList<int> words;
        QCOMPARE(read_code(*m, 0x01, 8, &words), 0);
        QCOMPARE(words, (QList<int>{0, 0, 0, 0, 0, 30, 0, 0}));
        QCOMPARE(read_code(*m, 0x10, 8, &words), diag8);
        QCOMPARE(read_code(*m, 0x10, 7, &words), diag7);
        // After a refused read `words` still holds the previous block, so the value may be
        // compared only when the read succeeded.
        if (diag7 == 0) QCOMPARE(words.first(), fw);
        QCOMPARE(read_code(*m, 0x20, 5, &words), 0);
        QCOMPARE(words, (QList<int>{1, 24, 3, 0, 50}));
        QCOMPARE(read_code(*m, 0x25, 1, &words), 0);
        QCOMPARE(words, (QList<int>{0}));
        QCOMPARE(read_code(*m, 0x26, 5, &words), bench5);
        if (bench5 == 0) QCOMPARE(words, (QList<int>{0, 0, 20, 1000, slave}));
        QCOMPARE(read_code(*m, 0x26, 4, &words), 0);
        QCOMPARE(words, (QList<int>{0, 0, 20, 1000}));
    }

    void exceptions_data() {
        QTest::addColumn<bool>("write");
        QTest::addColumn<int>("addr");
        QTest::addColumn<int>("count_or_value");
        // Codes follow the Modbus standard: 2 is an illegal address, 3 an illegal value.
        // `count_or_value` is the word count for a read and the value for a write.
        QTest::addColumn<int>("code");
        QTest::newRow("read 0x00") << false << 0x00 << 1 << 2;
        QTest::newRow("read 0x09") << false << 0x09 << 1 << 2;
        // Nine words from 0x01 end at 0x09, one past the block. A single bad address refuses the
        // whole read; no shortened reply comes back.
        QTest::newRow("read past the process block") << false << 0x01 << 9 << 2;
        QTest::newRow("read 0x18") << false << 0x18 << 1 << 2;
        QTest::newRow("read 0x2b") << false << 0x2B << 1 << 2;
        QTest::newRow("read 0xffff") << false << 0xFFFF << 1 << 2;
        // This range also runs past the block, yet the answer is 3 and not 2: the count, above
        // Modbus' limit of 125 words, is judged before the addresses.
        QTest::newRow("read 126 words") << false << 0x01 << 126 << 3;
        QTest::newRow("write the status") << true << 0x08 << 0 << 2;
        QTest::newRow("write the uptime") << true << 0x11 << 0 << 2;
        QTest::newRow("write 0x2b") << true << 0x2B << 1 << 2;
        // The setpoint counts tenths of an ampere, so 121 is 12.1 A. The slave address rows below
        // sit just outside the range 1 to 247 that Modbus allows a single device.
        QTest::newRow("setpoint 12.1 A") << true << 0x04 << 121 << 3;
        QTest::newRow("slave address 0") << true << 0x2A << 0 << 3;
        QTest::newRow("slave address 248") << true << 0x2A << 248 << 3;
        QTest::newRow("bench mode 3") << true << 0x26 << 3 << 3;
        QTest::newRow("manual 5001 mV") << true << 0x27 << 5001 << 3;
    }
    void exceptions() {
        QFETCH(bool, write);
        QFETCH(int, addr);
        QFETCH(int, count_or_value);
        QFETCH(int, code);
        auto m = open_master(shared_.pty());
        QCOMPARE(write ? write_code(*m, addr, count_or_value) : read_code(*m, addr, count_or_value), code);
    }

    void unknown_function() {
        auto m = open_master(shared_.pty());
        // Goes below Master to send function 04 as raw bytes. Old input is dropped first, or the
        // five bytes read back could belong to an earlier reply. The answer repeats the function
        // with its top bit set, 0x04 becoming 0x84, then code 1 and two CRC bytes.
        m->transport()->reset_input();
        m->transport()->write(with_crc(QByteArray::fromHex("010400010001")));
        m->transport()->flush();
        QCOMPARE(m->transport()->read(5).toHex(' '), with_crc(QByteArray::fromHex("018401")).toHex(' '));
    }

    void frame_counters() {
        auto m = open_master(shared_.pty());
        // frames_ok has to be read first. Four more valid requests follow it: the two other
        // counters, the refused read of 0x09, and the final read, which already counts itself.
        // That makes ok + 4, and shows that a refused request is still a good frame.
        const int ok = word(*m, regs::frames_ok);
        const int err = word(*m, regs::frames_err);
        const int exc = word(*m, regs::exceptions);
        read_code(*m, 0x09, 1);
        // Noise on the line, then silence: one broken frame.
        m->transport()->write(QByteArray::fromHex("a5a5a5"));
        m->transport()->flush();
        // The pause lets the board see the end of the noise. Without it the three bytes could run
        // into the next request and spoil that one too.
        QThread::msleep(300);
        QList<int> words;
        QCOMPARE(read_code(*m, regs::frames_ok.addr, 3, &words), 0);
        QCOMPARE(words, (QList<int>{ok + 4, err + 1, exc + 1}));
    }

    void cell_through_approach_into_regulation() {
        SimProcess sim;
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        auto m = open_master(sim.pty());
        m->write_reg(regs::setpoint.addr, 30);
        QList<int> phases;
        QList<int> process;
        // Index i in `process` is register 0x01 + i, so [2] is the current, [3] the setpoint and
        // [7] the status. `phases` grows only on a change, which leaves the order of phases seen.
        // Settled means regulating within 2 tenths of the target, 2.8 to 3.2 A.
        const bool settled = poll_until(*m, [&] {
            process = m->read_regs(0x01, 8);
            const int phase = word(*m, regs::reg_phase);
            if (phases.isEmpty() || phases.last() != phase) phases << phase;
            return phase == PHASE_REGULATE && std::abs(process[2] - 30) <= 2;
        });
        QVERIFY2(settled, qPrintable(sim.command(QStringLiteral("status"))));
        QVERIFY2(phases.contains(PHASE_APPROACH) &&
                     phases.indexOf(PHASE_APPROACH) < phases.indexOf(PHASE_REGULATE),
                 qPrintable(QString::number(phases.size())));
        QVERIFY(process[7] & STATUS_K3_ON);
        QVERIFY(process[0] > 10); // control voltage readback
        QVERIFY(process[1] > 30); // cell voltage above the knee
        QCOMPARE(process[3], 30); // setpoint readback
        m->write_reg(regs::setpoint.addr, 0);
        QVERIFY(poll_until(*m, [&] { return word(*m, regs::reg_phase) == PHASE_IDLE; }));
        QVERIFY(!(word(*m, regs::status) & STATUS_K3_ON));
    }

    void store_sequence() {
        SimProcess sim;
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        auto m = open_master(sim.pty());
        m->write_reg(regs::tune_ki.addr, 77);
        m->write_reg(regs::store.addr, STORE_CMD_SAVE);
        // The first read after the command must still find the store busy, because `seen` starts
        // with it and is later compared as a full sequence. Polling then adds each new value until
        // the store is done.
        QList<int> seen{word(*m, regs::store)};
        QVERIFY(poll_until(*m, [&] {
            const int s = word(*m, regs::store);
            if (seen.last() != s) seen << s;
            return s != STORE_BUSY;
        }));
        QCOMPARE(seen, (QList<int>{STORE_BUSY, STORE_OK}));

        // Three values tell the outcomes apart: 77 was saved, 12 was only written, 50 is the
        // default. Reading 77 after the restart shows that the saved value came back and the
        // unsaved one was lost.
        m->write_reg(regs::tune_ki.addr, 12);
        QCOMPARE(sim.command(QStringLiteral("restart")), QStringLiteral("ok"));
        QVERIFY(wait_for_boot(*m));
        QCOMPARE(word(*m, regs::tune_ki), 77);
        QCOMPARE(word(*m, regs::store), 0);

        m->write_reg(regs::store.addr, STORE_CMD_DEFAULTS);
        seen = {word(*m, regs::store)};
        QVERIFY(poll_until(*m, [&] {
            const int s = word(*m, regs::store);
            if (seen.last() != s) seen << s;
            return s != STORE_BUSY;
        }));
        // Loading the defaults ends in 0, not in STORE_OK, so a caller that waits for STORE_OK
        // after this command would wait for ever.
        QCOMPARE(seen, (QList<int>{STORE_BUSY, 0}));
        QCOMPARE(word(*m, regs::tune_ki), 50);

        QVERIFY(sim.ok(QStringLiteral("storefail on")));
        m->write_reg(regs::store.addr, STORE_CMD_SAVE);
        QVERIFY(poll_until(*m, [&] { return word(*m, regs::store) == STORE_FAILED; }));
    }

    void readdressing() {
        SimProcess sim;
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        auto m = open_master(sim.pty(), 1, 0.3);
        m->write_reg(regs::slave_addr.addr, 5); // answered from address 1
        // The new address holds from the next request on, so the old one now meets silence. The
        // Master does not follow by itself; its `slave` is changed below, on the same open port.
        QVERIFY_THROWS_EXCEPTION(NoReply, m->read_regs(regs::slave_addr.addr, 1));
        m->settle(0.05, 0.5);
        m->slave = 5;
        QCOMPARE(m->read_regs(regs::slave_addr.addr, 1), QList<int>{5});
        m->write_reg(regs::setpoint.addr, 20);
        // 7 is a valid address, but with a setpoint active the board refuses to move and answers
        // 3. The read after it confirms that it still listens on 5.
        QCOMPARE(write_code(*m, regs::slave_addr.addr, 7), 3);
        QCOMPARE(m->read_regs(regs::slave_addr.addr, 1), QList<int>{5});
    }

    void line_faults_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("no_reply");
        QTest::addColumn<QString>("message");
        QTest::newRow("silence") << "silence 1" << true << "no response within 0.30 s";
        // The reply comes after 700 ms while the Master gives up at 300 ms, so it arrives some 400
        // ms into the time after the error. The settle() in line_faults() is there for this row.
        QTest::newRow("delay") << "delay 700 1" << true << "no response within 0.30 s";
        QTest::newRow("garbage") << "garbage 1" << false << "CRC mismatch";
        QTest::newRow("badcrc") << "badcrc 1" << false << "CRC mismatch";
        QTest::newRow("wrongslave") << "wrongslave 1" << false << "reply from slave 2, expected 1";
        QTest::newRow("runt") << "runt 1" << false << "runt frame: 3 bytes";
        // A full reply to eight words has 21 bytes: address, function, byte count, 16 data bytes
        // and two CRC bytes.
        QTest::newRow("short") << "short 1" << false << "short frame: 10 of 21 bytes";
    }
    void line_faults() {
        QFETCH(QString, command);
        QFETCH(bool, no_reply);
        QFETCH(QString, message);
        auto m = open_master(shared_.pty(), 1, 0.3);
        QCOMPARE(shared_.command(command), QStringLiteral("ok"));
        try {
            m->read_regs(0x01, 8);
            QFAIL("the fault did not show");
        } catch (const NoReply& e) {
            QVERIFY(no_reply);
            QCOMPARE(e.message(), message);
        } catch (const BadReply& e) {
            QVERIFY(!no_reply);
            QCOMPARE(e.message(), message);
        }
        m->settle(0.6, 3.0); // a late reply must not be taken for the next one
        // A good read here shows that the fault was used up by one reply, so the next row finds
        // shared_ working normally.
        QCOMPARE(m->read_regs(0x01, 8).size(), 8);
    }

    void status_bits_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("command");
        // A `bit` of 0 marks a command that the firmware is expected to refuse. An empty `release`
        // means that no command is sent to take the cause away.
        QTest::addColumn<int>("bit");
        QTest::addColumn<QString>("release");
        QTest::newRow("overcurrent") << QStringList{} << "overcurrent" << STATUS_OVERCURRENT << "";
        QTest::newRow("knee below the supply")
            << QStringList{} << "knee 0.5" << STATUS_OVERCURRENT << "knee 3";
        QTest::newRow("measfault") << QStringList{} << "measfault on" << STATUS_MEAS_FAULT << "measfault off";
        QTest::newRow("1.02: no overcurrent") << QStringList{"--fw", "1.02"} << "overcurrent" << 0 << "";
        QTest::newRow("1.02: no measfault") << QStringList{"--fw", "1.02"} << "measfault on" << 0 << "";
    }
    void status_bits() {
        QFETCH(QStringList, args);
        QFETCH(QString, command);
        QFETCH(int, bit);
        QFETCH(QString, release);
        SimProcess sim(args);
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        auto m = open_master(sim.pty());
        m->write_reg(regs::setpoint.addr, 5);
        // The cell has to be running first. With the relay still off, the later check that the
        // fault switches K3 off would pass without proving anything.
        QVERIFY(poll_until(*m, [&] { return word(*m, regs::reg_phase) == PHASE_REGULATE; }));
        const QString answer = sim.command(command);
        if (!bit) {
            QVERIFY2(answer.startsWith(QStringLiteral("error: firmware 1.02 has no")), qPrintable(answer));
            return;
        }
        QCOMPARE(answer, QStringLiteral("ok"));
        QVERIFY(poll_until(*m, [&] { return (word(*m, regs::status) & bit) != 0; }));
        QVERIFY(poll_until(*m, [&] { return !(word(*m, regs::status) & STATUS_K3_ON); }));
        QCOMPARE(word(*m, regs::ctrl_voltage), 0);
        if (bit == STATUS_MEAS_FAULT)
            QVERIFY(poll_until(*m, [&] { return word(*m, regs::i2c_timeouts) > 0; }));
        if (!release.isEmpty()) QVERIFY(sim.ok(release));
        // Taking the cause away does not clear an overcurrent; only a setpoint of 0 does. A
        // measurement fault clears by itself after its release, so that row goes straight to the
        // last check with the setpoint untouched.
        if (bit == STATUS_OVERCURRENT) {
            QThread::msleep(200);
            QVERIFY(word(*m, regs::status) & STATUS_OVERCURRENT); // latched
            m->write_reg(regs::setpoint.addr, 0);
        }
        QVERIFY(poll_until(*m, [&] { return !(word(*m, regs::status) & bit); }));
    }

    void comms_lost() {
        SimProcess sim;
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        auto m = open_master(sim.pty());
        m->write_reg(regs::setpoint.addr, 20);
        QVERIFY(poll_until(*m, [&] { return word(*m, regs::status) & STATUS_K3_ON; }));
        // A plain sleep is needed here, as poll_until() would keep the watchdog fed.
        QThread::msleep(2500); // no poll for well over a second
        // Bit and setpoint are taken from one reply, because this read is itself the poll that
        // lets the bit clear. Afterwards the relay stays off: the setpoint remains 0 until
        // somebody writes it again.
        const QList<int> process = m->read_regs(0x01, 8);
        QVERIFY(process[7] & STATUS_COMMS_LOST);
        QCOMPARE(process[3], 0);
        QVERIFY(poll_until(*m, [&] { return !(word(*m, regs::status) & STATUS_COMMS_LOST); }));
        QVERIFY(!(word(*m, regs::status) & STATUS_K3_ON));
    }

    void restart_and_uptime() {
        // Starting two counts before the wrap brings the jump to 0 within a short wait. A value
        // below 100 can then come only from the wrap, since no restart has been ordered yet.
        SimProcess sim({QStringLiteral("--uptime"), QString::number(UPTIME_WRAP - 2)});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        auto m = open_master(sim.pty());
        QVERIFY(word(*m, regs::uptime) >= UPTIME_WRAP - 2);
        QVERIFY(poll_until(*m, [&] { return word(*m, regs::uptime) < 100; }));
        m->write_reg(regs::setpoint.addr, 20);
        QThread::msleep(300);
        QCOMPARE(sim.command(QStringLiteral("restart")), QStringLiteral("ok"));
        QVERIFY(wait_for_boot(*m));
        const QList<int> diag = m->read_regs(regs::fw.addr, 8);
        QVERIFY(diag[1] <= 2); // uptime
        QCOMPARE(word(*m, regs::setpoint), 0);
    }

    void hangup_makes_a_new_pty() {
        SimProcess sim;
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        const QString first = sim.pty();
        auto m = open_master(first);
        QCOMPARE(m->read_regs(0x01, 8).size(), 8);
        QCOMPARE(sim.command(QStringLiteral("hangup")), QStringLiteral("ok"));
        // pty() gives the new path after the hang-up, which is why the old one was copied into
        // `first`. The Master on the old path gets an IoError rather than NoReply: its line is
        // gone, not merely quiet.
        QVERIFY(sim.pty() != first);
        QVERIFY_THROWS_EXCEPTION(IoError, m->read_regs(0x01, 8));
        m.reset();
        auto again = open_master(sim.pty());
        QCOMPARE(again->read_regs(0x01, 8).size(), 8);
    }

    void port_can_be_reopened() {
        SimProcess sim;
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        // `m` closes the port at the end of each round, leaving the pseudo-terminal without a
        // user. The simulator has to outlive that and answer the next one under the same path.
        for (int round = 0; round < 3; ++round) {
            auto m = open_master(sim.pty());
            QCOMPARE(m->read_regs(regs::fw.addr, 1), QList<int>{0x0104});
        }
    }

    void wire_timing_and_latency() {
        SimProcess sim({QStringLiteral("--wire"), QStringLiteral("--latency"), QStringLiteral("16")});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        auto m = open_master(sim.pty());
        // Nothing measures time here. The check is that 40 slowed replies in a row arrive whole
        // and within the 0.5 s timeout, since a late one would throw.
        for (int i = 0; i < 20; ++i) {
            QCOMPARE(m->read_regs(0x01, 8).size(), 8);
            QCOMPARE(m->read_regs(0x10, 8).size(), 8);
        }
        m->write_reg(regs::tune_ki.addr, 60);
        QCOMPARE(word(*m, regs::tune_ki), 60);
    }

private:
    // Started once in initTestCase() and used by several tests, so none of them may leave a
    // setpoint, a new address or a pending fault behind.
    SimProcess shared_;
};

QTEST_GUILESS_MAIN(TestSimPty)
#include "test_sim_pty.moc"
