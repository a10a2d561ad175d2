// The poll thread against the real simulator over a pseudo-terminal and the tunnel.
#include "link/client.h"
#include "support/sim_process.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace kelvra;
using kelvra::testing::SimProcess;

namespace {

// Every signal of one client, in the order the GUI thread receives them.
class Recorder : public QObject {
public:
    // The connections use this object as context, so signals emitted on the poll thread are queued
    // and run in the thread that created the Recorder. The lists therefore need no lock, but they
    // only grow while that thread processes events.
    explicit Recorder(Client& c) {
        connect(&c, &Client::connected, this, [this](const QString&) { log << "connected"; });
        connect(&c, &Client::disconnected, this, [this](const QString& r) {
            log << "disconnected";
            reason = r;
            ++disconnects;
        });
        connect(&c, &Client::sample, this, [this](double t, const RawWords& w) {
            log << "sample";
            samples << w;
            times << t;
        });
        connect(&c, &Client::tuning, this, [this](const RawWords& w) {
            // The entry lists the registers the signal carried, so a test can tell the tuning read
            // from the bench read by its text. The values go to `tunings`.
            log << "tuning:" + w.names().join(',');
            tunings << w;
        });
        connect(&c, &Client::write_done, this,
                [this](const QString& n, int raw) { log << QStringLiteral("write_done:%1=%2").arg(n).arg(raw); });
        connect(&c, &Client::write_failed, this, [this](const QString& n, const QString& e) {
            // Only the register name goes into the log, which lets `count` match the entry
            // exactly. The error text is kept in `failure`, where a later failure overwrites it.
            log << QStringLiteral("write_failed:%1").arg(n);
            failure = e;
        });
        connect(&c, &Client::store, this, [this](int s) { log << QStringLiteral("store:%1").arg(s); });
        connect(&c, &Client::override, this, [this](int mode, int mv) {
            log << QStringLiteral("override:%1,%2").arg(mode).arg(mv);
        });
        connect(&c, &Client::readdressed, this, [this](int a) { log << QStringLiteral("readdressed:%1").arg(a); });
    }
    // The log from the first entry that starts with `prefix` on.
    QStringList from(const QString& prefix) const {
        for (int i = 0; i < log.size(); ++i)
            if (log.at(i).startsWith(prefix)) return log.mid(i);
        // An empty list means the entry has not arrived yet, so tests can poll on the size of the
        // result.
        return {};
    }
    // Matches whole entries, unlike `from`: "store:2" counts, while "write_done:tune_ki" would
    // miss "write_done:tune_ki=55".
    int count(const QString& entry) const { return int(log.count(entry)); }

    // One log shared by all the signals, so the order between different kinds can be compared. The
    // lists below hold only the payloads.
    QStringList log;
    QList<RawWords> samples;
    QList<double> times;
    QList<RawWords> tunings;
    QString reason;
    QString failure;
    int disconnects = 0;
};

// Both strings are compared literally with the joined names, so the order of the registers matters
// as well as the set.
const QString TUNE_NAMES = "tune_step,tune_dwell,tune_detect,tune_kp,tune_ki";
const QString BENCH_NAMES = "manual_limit,tune_start,slave_addr";

// A simulator with a client polling it and a recorder attached. If the simulator does not start,
// `client` and `rec` stay null, so tests check `r.client` before touching either.
struct Running {
    explicit Running(const QStringList& sim_args, double interval = 0.04) : sim(sim_args) {
        if (!sim.start()) return;
        client = std::make_unique<Client>(sim.pty(), 1, interval);
        // The recorder has to be connected before the thread starts, otherwise the first entries
        // of the start sequence could be missed.
        rec = std::make_unique<Recorder>(*client);
        client->start();
    }
    // This body runs before any member is destroyed, so the thread is stopped and given up to five
    // seconds to finish while the simulator and the recorder still exist.
    ~Running() {
        if (client) {
            client->stop();
            client->wait(5000);
        }
    }
    // Members are destroyed in reverse order: the recorder first, then the client it listens to,
    // and the simulator last.
    SimProcess sim;
    std::unique_ptr<Client> client;
    std::unique_ptr<Recorder> rec;
};

} // namespace

// Tests that need a board start their own simulator, so register changes and injected faults do
// not carry over. Results are awaited with the QTRY macros because these run the event loop that
// delivers the queued signals.
class TestClient : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs none of the test functions when this one fails, so an unset simulator path
    // gives one clear message.
    void initTestCase() {
        QVERIFY2(!SimProcess::binary().isEmpty(), "KELVRA_SIM not set");
    }

    // `words` is the expected size of every sample and `bench` the registers of the second tuning
    // signal. Leaving out the phase register costs one word (16 to 15), leaving out the diagnostic
    // block costs eight (16 to 8), and firmware 1.03 only shortens the bench list.
    void start_sequence_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("words");
        QTest::addColumn<QString>("bench");
        QTest::newRow("full") << QStringList{"--pty"} << 16 << BENCH_NAMES;
        QTest::newRow("no phase register") << QStringList{"--pty", "--no-phase"} << 15 << BENCH_NAMES;
        QTest::newRow("no diagnostic block") << QStringList{"--pty", "--no-diag"} << 8 << BENCH_NAMES;
        QTest::newRow("no slave_addr") << QStringList{"--pty", "--fw", "1.03"} << 16 << "manual_limit,tune_start";
    }
    void start_sequence() {
        QFETCH(QStringList, args);
        QFETCH(int, words);
        QFETCH(QString, bench);
        Running r(args);
        QVERIFY2(r.client, qPrintable(r.sim.error()));
        // Samples follow "connected", so once three are in, the start sequence is complete in the
        // log. The spacing check below also reads the third time stamp.
        QTRY_VERIFY_WITH_TIMEOUT(r.rec->samples.size() >= 3, 10000);
        // tuning and bench read, the store read (which reads tuning and bench again), connected
        const QStringList expected{"tuning:" + TUNE_NAMES, "tuning:" + bench, "override:0,0",
                                   "tuning:" + TUNE_NAMES, "tuning:" + bench, "override:0,0",
                                   "store:0",          "connected"};
        QCOMPARE(r.rec->log.mid(0, expected.size()), expected);
        for (const RawWords& s : r.rec->samples) QCOMPARE(s.size(), words);
        // Only the full 16-word samples contain the phase register; it is absent at 15 and at 8.
        QCOMPARE(r.rec->samples.first().contains(regs::reg_phase), words == 16);
        // samples are stamped at the cycle's start, one interval apart
        const double spacing = r.rec->times.at(2) - r.rec->times.at(1);
        // The nominal spacing is 0.04 s; the wide bounds leave room for scheduling delays.
        QVERIFY2(spacing > 0.02 && spacing < 0.2, qPrintable(QString::number(spacing)));
    }

    void writes_and_their_rereads() {
        Running r({"--pty"});
        QVERIFY2(r.client, qPrintable(r.sim.error()));
        QTRY_VERIFY_WITH_TIMEOUT(r.rec->samples.size() >= 1, 10000);

        r.client->request_write(regs::tune_ki, 55);
        // Waits for all four entries, since `write_done` can be delivered before the re-reads that
        // follow it.
        QTRY_VERIFY_WITH_TIMEOUT(r.rec->from("write_done:tune_ki").size() >= 4, 5000);
        QCOMPARE(r.rec->from("write_done:tune_ki").mid(0, 4),
                 QStringList({"write_done:tune_ki=55", "tuning:" + TUNE_NAMES, "tuning:" + BENCH_NAMES, "override:0,0"}));
        // A re-read appends two word sets, tuning and then bench, so `tune_ki` is in the last but
        // one.
        QCOMPARE(r.rec->tunings.at(r.rec->tunings.size() - 2).value(regs::tune_ki), 55);

        // a refused write: a setpoint the firmware does not take
        r.client->request_write(regs::setpoint, 500);
        QTRY_VERIFY_WITH_TIMEOUT(r.rec->count("write_failed:setpoint") == 1, 5000);
        QCOMPARE(r.rec->failure, QStringLiteral("exception 03 (illegal data value)"));

        // a value that is not a word never reaches the wire
        r.client->request_write(regs::ramp, 70000);
        QTRY_VERIFY_WITH_TIMEOUT(r.rec->count("write_failed:ramp") == 1, 5000);

        // storing: the store register is followed until it leaves "busy"
        r.client->request_write(regs::store, STORE_CMD_SAVE);
        QTRY_VERIFY_WITH_TIMEOUT(r.rec->count("store:2") == 1, 5000);
        const QStringList store = r.rec->from("write_done:store=1");
        QCOMPARE(store.value(0), QStringLiteral("write_done:store=1"));
        QVERIFY(store.contains("store:1"));
        // The three entries before the final status are the re-read: tuning at `done - 3`, bench
        // at `done - 2`, override at `done - 1`. `value` yields an empty string for an index out
        // of range, so a short log fails the comparison instead of asserting.
        const int done = int(store.indexOf("store:2"));
        QCOMPARE(store.value(done - 3), "tuning:" + TUNE_NAMES); // re-read before the status
        QCOMPARE(store.value(done - 1), QStringLiteral("override:0,0"));

        // readdressing: answered by the old address, then everything goes to the new one
        r.client->request_write(regs::slave_addr, 5);
        // The new address is announced before the write is reported done, and the next tuning
        // signal is the bench read, which holds `slave_addr`. That makes `tunings.last()` the
        // right set to check.
        QTRY_VERIFY_WITH_TIMEOUT(r.rec->from("readdressed:5").size() >= 4, 5000);
        QCOMPARE(r.rec->from("readdressed:5").mid(0, 3),
                 QStringList({"readdressed:5", "write_done:slave_addr=5", "tuning:" + BENCH_NAMES}));
        QCOMPARE(r.rec->tunings.last().value(regs::slave_addr), 5);
        const qsizetype before = r.rec->samples.size();
        QTRY_VERIFY_WITH_TIMEOUT(r.rec->samples.size() > before + 3, 5000);
        QCOMPARE(r.rec->disconnects, 0);
    }

    void silent_board() {
        SimProcess sim({"--pty"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        // Silenced before the client starts, so not even the start sequence gets a reply.
        QVERIFY(sim.ok("silence 1000"));
        Client client(sim.pty(), 1, 0.04);
        Recorder rec(client);
        client.start();
        QTRY_VERIFY_WITH_TIMEOUT(rec.disconnects == 1, 30000);
        // "connected" appears although no read succeeded, so it does not prove that a board
        // answers. Failed reads leave no tuning, store or sample entry.
        QCOMPARE(rec.log, QStringList({"connected", "disconnected"}));
        QCOMPARE(rec.reason, QStringLiteral("Abfrage fehlgeschlagen: no response within 0.50 s"));
        QVERIFY(client.wait(2000));
    }

    void four_failed_cycles_do_not_end_it() {
        Running r({"--pty"});
        QVERIFY2(r.client, qPrintable(r.sim.error()));
        QTRY_VERIFY_WITH_TIMEOUT(r.rec->samples.size() >= 1, 10000);
        // Two rounds with good samples in between: if the failure count were not reset by a good
        // cycle, 4 + 4 would pass the five that end a connection.
        for (int round = 0; round < 2; ++round) {
            QVERIFY(r.sim.ok("silence 4"));
            const qsizetype before = r.rec->samples.size();
            QTRY_VERIFY_WITH_TIMEOUT(r.rec->samples.size() > before + 2, 15000);
        }
        QCOMPARE(r.rec->disconnects, 0);
    }

    // Delays are in milliseconds against the 0.50 s reply timeout: 700 is 200 ms late, 950 is 450
    // ms late and 520 only 20 ms.
    void late_replies_never_land_in_another_block_data() {
        QTest::addColumn<QString>("delay");
        QTest::newRow("200 ms past the timeout") << "delay 700 3";
        QTest::newRow("450 ms past the timeout") << "delay 950 3";
        QTest::newRow("just past the timeout") << "delay 520 3";
    }
    void late_replies_never_land_in_another_block() {
        QFETCH(QString, delay);
        Running r({"--pty"});
        QVERIFY2(r.client, qPrintable(r.sim.error()));
        QTRY_VERIFY_WITH_TIMEOUT(r.rec->samples.size() >= 2, 10000);
        // Fewer late replies than the five failed cycles that end a connection, twice over.
        for (int round = 0; round < 2; ++round) {
            QVERIFY(r.sim.ok(delay));
            const qsizetype before = r.rec->samples.size();
            // Also stops waiting on a disconnect, so a broken connection fails at the next line
            // instead of using up the 20 seconds.
            QTRY_VERIFY_WITH_TIMEOUT(r.rec->samples.size() > before + 10 || r.rec->disconnects > 0, 20000);
            QCOMPARE(r.rec->disconnects, 0);
        }
        // firmware 1.04 in every diagnostic block, and process words that are process words
        for (const RawWords& s : r.rec->samples) {
            // These words have values known beforehand, so a reply taken for another block would
            // show up here. Version 1.04 is 0x0104, major in the high byte and minor in the low
            // one, and the setpoint is 0 because this test never writes it.
            QCOMPARE(s.value(regs::fw), 0x0104);
            QVERIFY(s.value(regs::direction) <= 1);
            QCOMPARE(s.value(regs::setpoint), 0);
        }
        QCOMPARE(r.rec->disconnects, 0);
    }

    void stop_ends_promptly() {
        Running r({"--pty"}, 0.5);
        QVERIFY2(r.client, qPrintable(r.sim.error()));
        QTRY_VERIFY_WITH_TIMEOUT(r.rec->samples.size() >= 1, 10000);
        r.client->stop();
        QVERIFY(r.client->wait(400)); // well within the half-second sleep
        // `wait` blocks this thread without running its event loop, so the final signal may still
        // be queued when it returns.
        QTRY_COMPARE(r.rec->disconnects, 1);
        QCOMPARE(r.rec->reason, QString());
        QCOMPARE(r.rec->log.last(), QStringLiteral("disconnected"));
    }

    // A stop requested right after the start must not be lost. The client still reports
    // "connected" and then "disconnected", with no sample between them; `from` skips whatever was
    // logged before "connected".
    void stop_during_start_sequence() {
        SimProcess sim({"--pty"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        Client client(sim.pty(), 1, 0.04);
        Recorder rec(client);
        client.start();
        client.stop();
        QVERIFY(client.wait(5000));
        QTRY_COMPARE(rec.disconnects, 1);
        QCOMPARE(rec.from("connected"), QStringList({"connected", "disconnected"}));
        QCOMPARE(rec.samples.size(), 0);
        QCOMPARE(rec.reason, QString());
    }

    void hangup_data() {
        QTest::addColumn<bool>("tunnel");
        QTest::newRow("pty") << false;
        QTest::newRow("tunnel") << true;
    }
    void hangup() {
        QFETCH(bool, tunnel);
        const QString key = QStringLiteral("hangup-key");
        // Port 0 lets the system pick a free port, which `tunnel_port` then reports.
        SimProcess sim(tunnel ? QStringList{"--tunnel", "127.0.0.1:0", "--key", key} : QStringList{"--pty"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        const QString port =
            tunnel ? QStringLiteral("tunlok://%1@127.0.0.1:%2").arg(key).arg(sim.tunnel_port()) : sim.pty();
        Client client(port, 1, 0.04);
        Recorder rec(client);
        client.start();
        QTRY_VERIFY_WITH_TIMEOUT(rec.samples.size() >= 2, 10000);
        QVERIFY(sim.ok("hangup"));
        QTRY_COMPARE_WITH_TIMEOUT(rec.disconnects, 1, 10000);
        QVERIFY(!rec.reason.isEmpty());
        // A closed link must give its own reason, not the one used when polls time out. The reason
        // must not contain the key either, although the tunnel address carries it.
        QVERIFY2(!rec.reason.startsWith("Abfrage fehlgeschlagen"), qPrintable(rec.reason));
        QVERIFY(!rec.reason.contains(key));
        QVERIFY(client.wait(2000));
    }

    void tunnel_key_from_the_owner() {
        const QString key = QStringLiteral("k-from-window");
        SimProcess sim({"--tunnel", "127.0.0.1:0", "--key", key});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        // Cleared so that a key from the environment cannot stand in for the one passed to the
        // constructor.
        qunsetenv("TUNLOK_TOKEN");
        Client client(QStringLiteral("127.0.0.1:%1").arg(sim.tunnel_port()), 1, 0.04, nullptr, key);
        Recorder rec(client);
        client.start();
        QTRY_VERIFY_WITH_TIMEOUT(rec.samples.size() >= 2, 10000);
        client.stop();
        QVERIFY(client.wait(2000));
    }

    void missing_key() {
        QTemporaryDir dir;
        qunsetenv("TUNLOK_TOKEN");
        // Points the key file at a name inside a fresh, empty directory, so neither source yields
        // a key. Both environment changes apply to the whole process and are not undone.
        qputenv("TUNLOK_TOKEN_FILE", dir.filePath("no-such-token").toUtf8());
        Client client(QStringLiteral("bench.invalid"), 1, 0.04);
        Recorder rec(client);
        client.start();
        QVERIFY(client.wait(5000));
        QTRY_COMPARE(rec.disconnects, 1);
        // Without a key the client gives up before it reports "connected", so the log holds a
        // single entry.
        QCOMPARE(rec.log, QStringList({"disconnected"}));
        QVERIFY2(rec.reason.startsWith(QStringLiteral("Kein Zugangsschlüssel für den Tunnel (TUNLOK_TOKEN oder ")),
                 qPrintable(rec.reason));
    }
};

// Creates a QCoreApplication, which gives the queued signals an event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestClient)
#include "test_client.moc"
