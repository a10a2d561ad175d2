// Link health as the operator meets it: the footer line, the watch's events from a table
// of summaries, and the whole road from the simulator's line through the poll thread.
#include "link/client.h"
#include "supervision/linkhealth.h"
#include "support/sim_process.h"

#include <QTest>

#include <algorithm>
#include <cmath>

using namespace kelvra;
using kelvra::testing::SimProcess;

namespace {

// One summary from a compact step: "<rate> [w<window>] [s<set hz>] [n<last second>]
// [<kind>=<n> ...]", kinds nr, crc, slave, short, exc. The window is full, the chosen rate
// 25 Hz and the last second brought the rate's worth of samples unless given.
LinkHealth step(const QString& text) {
    // The rate comes first, the rest in whatever order. "20 n25" gives a window average of 20 Hz
    // with 25 samples in the last second; plain "20" gives 20 for both.
    LinkHealth h;
    h.set_hz = 25;
    h.window_s = HEALTH_WINDOW_S;
    h.cycle_median_ms = 11.0;
    h.cycle_p95_ms = 13.0;
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    h.rate = parts.value(0).toDouble();
    h.samples_1s = int(std::lround(h.rate));
    // The position in this list is the index into failures, so it must keep the order of
    // FailureKind, by which failures_by_kind reads the same array. A step may use no other word:
    // indexOf would give -1 for it.
    const QStringList kinds{"nr", "crc", "slave", "short", "exc"};
    for (const QString& p : parts.mid(1)) {
        // The letters n and s also begin nr, slave and short, so those two branches check for "="
        // as well: "n0" sets the samples, "nr=1" a failure count. No kind begins with w.
        if (p.startsWith(QLatin1Char('w')))
            h.window_s = p.mid(1).toDouble();
        else if (p.startsWith(QLatin1Char('n')) && !p.contains(QLatin1Char('=')))
            h.samples_1s = p.mid(1).toInt();
        else if (p.startsWith(QLatin1Char('s')) && !p.contains(QLatin1Char('=')))
            h.set_hz = p.mid(1).toInt();
        else
            h.failures[std::size_t(kinds.indexOf(p.section(QLatin1Char('='), 0, 0)))] =
                p.section(QLatin1Char('='), 1).toInt();
    }
    return h;
}

QString line_of(const Event& e) {
    return level_text(e.level) + QStringLiteral(": ") + e.text;
}

const QString SLOW_20 = QStringLiteral("warn: Abfrage langsamer als eingestellt: 20.0 Hz statt 25 Hz.");

// The summaries and events of one client, received in the test's thread.
struct Watched {
    // The poll thread emits health, but context lives in the test's thread, so Qt queues each
    // summary and the lambda runs only while the test's event loop does, as inside QTRY_VERIFY.
    // Build this before client.start(), or the first summaries may be missed.
    explicit Watched(Client& client) {
        QObject::connect(&client, &Client::health, &context, [this](const LinkHealth& h) {
            summaries << h;
            for (const Event& e : watch.observe(h)) {
                events << e;
                windows << h.window_s;
            }
        });
    }
    int count(Level level, const QString& start) const {
        return int(std::count_if(events.begin(), events.end(), [&](const Event& e) {
            return e.level == level && e.text.startsWith(start);
        }));
    }
    QObject context;
    HealthWatch watch;
    QList<LinkHealth> summaries;
    QList<Event> events;
    QList<double> windows; // the window of the summary behind each event
};

} // namespace

class TestLinkHealth : public QObject {
    Q_OBJECT
private slots:
    void line_data() {
        QTest::addColumn<QString>("summary");
        QTest::addColumn<double>("median");
        QTest::addColumn<QString>("line");
        QTest::newRow("steady")
            << "24.94" << 11.2 << "Abfrage 24.9 Hz (eingestellt 25) · Zyklus 11 ms, p95 13 ms · Fehler 0/min";
        QTest::newRow("failures of all kinds summed")
            << "22.51 crc=2 nr=1 exc=4" << 11.2
            << "Abfrage 22.5 Hz (eingestellt 25) · Zyklus 11 ms, p95 13 ms · Fehler 7/min";
        // A NaN median prints as a dash, while a rate of 0 is a real figure and prints as 0.0.
        QTest::newRow("no cycle in the window")
            << "0 s5" << qQNaN() << "Abfrage 0.0 Hz (eingestellt 5) · Zyklus – ms, p95 13 ms · Fehler 0/min";
        // A chosen rate of 0 means none was set, so the bracket drops out. 71.26 rounds to 71.3
        // and 13.6 ms to 14.
        QTest::newRow("as fast as the line allows")
            << "71.26 s0" << 13.6 << "Abfrage 71.3 Hz · Zyklus 14 ms, p95 13 ms · Fehler 0/min";
    }
    void line() {
        QFETCH(QString, summary);
        QFETCH(double, median);
        QFETCH(QString, line);
        LinkHealth h = step(summary);
        h.cycle_median_ms = median;
        // the German locale of the bench must not turn the points into commas
        QCOMPARE(health_line(h), line);
    }

    void tooltip_explains_each_figure() {
        LinkHealth h = step("23.4 crc=2 short=1");
        // Rounding 23.4 in step() gives 23 samples; 24 shows that the tooltip takes this figure
        // from samples_1s and not from the rate. The 40 ms expected below is 1000 / 25.
        h.samples_1s = 24;
        const QString tip = health_tooltip(h);
        for (const QString& part :
             {QStringLiteral("Abfrage:"), QStringLiteral("letzten 10 s"),
              QStringLiteral("letzten Sekunde: 24"), QStringLiteral("Eingestellt: 25 Hz"),
              QStringLiteral("alle 40 ms"), QStringLiteral("Zyklus:"), QStringLiteral("Median"),
              QStringLiteral("keine Antwort 0, Prüfsumme falsch 2, falsche Adresse 0, "
                             "unvollständig 1, Ausnahme 0")})
            QVERIFY2(tip.contains(part), qPrintable(part + QStringLiteral(" in ") + tip));
    }

    // Each row lists summaries in order and all the events they must bring, so an empty list
    // expects silence. At 25 Hz the limits are 22.5 Hz (90 %) for slow and 23.75 Hz (95 %) for
    // recovered.
    void watch_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("events");
        const QString back_24 =
            QStringLiteral("info: Abfrage wieder im Takt: 24.0 Hz bei eingestellten 25 Hz.");
        // ten summaries a second apart: a whole window
        const auto ten = [](const char* step) { return QStringList(10, QString::fromLatin1(step)); };
        QTest::newRow("steady line") << QStringList(12, QStringLiteral("24.9")) << QStringList{};
        QTest::newRow("nine short seconds are not yet slow")
            << QStringList(9, QStringLiteral("20")) << QStringList{};
        QTest::newRow("ten short seconds are") << ten("20") << QStringList{SLOW_20};
        // Thirteen short summaries pass without a warning because their window is not full. They
        // still count towards the run: the single full one at the end is enough to warn.
        QTest::newRow("slow from the start: judged on a full window only")
            << QStringList{"20 w1", "20 w5", "20 w9.5"} + ten("20 w9.5") + QStringList{"20"}
            << QStringList{SLOW_20};
        // n25 makes the last second good although the average is still 20 Hz. The run of short
        // seconds starts again, and the nine on either side do not reach ten.
        QTest::newRow("one good second breaks the run")
            << QStringList(9, QStringLiteral("20")) + QStringList{"20 n25"} +
                   QStringList(9, QStringLiteral("20"))
            << QStringList{};
        // three seconds without a sample pull the 10 s average below 90 % for ten seconds
        // more, but the line delivers in full again: an outage, not a slow line
        QTest::newRow("an outage is no slow line")
            << QStringList{"25", "22.5 n0", "20 n0", "17.5 n0"} + ten("17.5 n25") + ten("25")
            << QStringList{};
        QTest::newRow("exactly 90 % is not slow")
            << QStringList(12, QStringLiteral("9 s10")) << QStringList{};
        // 23, 23.7 and 22.6 Hz are 92, 94.8 and 90.4 % of 25. The watch stays in its slow state
        // through them, so ten more short seconds bring no second warning.
        QTest::newRow("between 90 and 95 % neither warns again nor recovers")
            << ten("20") + QStringList{"23", "23.7", "22.6"} + ten("20") << QStringList{SLOW_20};
        // 24 / 25 = 96 % ends the slow state, and the ten short seconds at the end are a new run
        // with a warning of its own.
        QTest::newRow("recovers above 95 %, slow again warns again")
            << ten("20") + QStringList{"24", "24.9"} + ten("20") << QStringList{SLOW_20, back_24, SLOW_20};
        QTest::newRow("no chosen rate, nothing to fall short of")
            << ten("20 s0") + ten("3 s0") << QStringList{};
        QTest::newRow("one failure a minute is no burst")
            << QStringList{"25 crc=1", "25 nr=1"} << QStringList{};
        QTest::newRow("a burst names the dominant kind")
            << QStringList{"25 crc=3 nr=1"}
            << QStringList{
                   "warn: Gestörte Abfrage: 4 Fehler in der letzten Minute, meist „Prüfsumme falsch“."};
        // The first step warns at 2; the 5 and the 1 belong to the same burst and stay silent. The
        // step without failures ends it, so the next 2 warn again, with their own kind.
        QTest::newRow("one warning a burst, the next after a clean minute")
            << QStringList{"25 nr=2", "25 nr=5", "25 nr=1", "25", "25 slave=2"}
            << QStringList{
                   "warn: Gestörte Abfrage: 2 Fehler in der letzten Minute, meist „keine Antwort“.",
                   "warn: Gestörte Abfrage: 2 Fehler in der letzten Minute, meist „falsche Adresse“."};
        // Both kinds have 2. In the failures array short stands before exc, so it wins although
        // the step names exc first.
        QTest::newRow("a tie goes to the first kind")
            << QStringList{"25 exc=2 short=2"}
            << QStringList{"warn: Gestörte Abfrage: 4 Fehler in der letzten Minute, meist „unvollständig“."};
        // The tenth summary is both the tenth short second and the first with failures, so a
        // single observe() call returns two events, in this order.
        QTest::newRow("slow and failing: the rate first")
            << QStringList(9, QStringLiteral("20")) + QStringList{"20 nr=3"}
            << QStringList{SLOW_20,
                           "warn: Gestörte Abfrage: 3 Fehler in der letzten Minute, meist „keine Antwort“."};
    }
    void watch() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, events);
        HealthWatch w;
        QStringList got;
        double t = 100.0;
        for (const QString& s : steps) {
            LinkHealth h = step(s);
            h.t = t;
            t += 1.0;
            for (const Event& e : w.observe(h)) {
                got << line_of(e);
                // every warning says what to do about it
                QCOMPARE(e.help.isEmpty(), e.level != Level::WARN);
            }
        }
        QCOMPARE(got, events);
        // a new connection forgets what was warned
        w.reset();
        // Rows that end slow or in a burst give this check its weight: reset() has to clear both
        // states.
        QVERIFY(!w.slow() && !w.in_burst());
    }

    void slow_line_warns_once_and_recovers() {
        // Up to 40 ms of latency on each of a cycle's two replies, plus the wire: 25 Hz
        // cannot be kept.
        SimProcess sim({"--pty", "--wire", "--latency", "40"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        // 0.04 s is the poll period: 1 / 0.04 = 25 Hz, the rate the warning must name.
        Client client(sim.pty(), 1, 0.04);
        Watched w(client);
        client.start();
        const QString slow = QStringLiteral("Abfrage langsamer als eingestellt: ");
        QTRY_VERIFY_WITH_TIMEOUT(w.count(Level::WARN, slow) == 1, 90000);
        // This refers into events, which can grow whenever the event loop delivers a summary, so
        // be done with it before the next QTRY_VERIFY. The same goes for h and summaries in
        // failures_by_kind.
        const Event& warning = w.events.first();
        QVERIFY2(warning.text.endsWith(QStringLiteral(" Hz statt 25 Hz.")), qPrintable(warning.text));
        QVERIFY2(warning.help.contains(QStringLiteral("Latenz-Timer")) &&
                     warning.help.contains(QStringLiteral("1 ms")),
                 qPrintable(warning.help));
        // only once the rate had been short for a whole window: about 10 s after connecting
        QVERIFY2(w.windows.first() >= 0.99 * HEALTH_WINDOW_S, qPrintable(QString::number(w.windows.first())));
        QVERIFY(w.summaries.size() >= 10);

        QVERIFY(sim.ok(QStringLiteral("latency 0")));
        QTRY_VERIFY_WITH_TIMEOUT(w.count(Level::INFO, QStringLiteral("Abfrage wieder im Takt: ")) == 1,
                                 90000);
        QCOMPARE(w.count(Level::WARN, slow), 1);
        QVERIFY2(w.summaries.last().rate > RECOVERED_SHARE * 25,
                 qPrintable(QString::number(w.summaries.last().rate)));
        // The poll thread has to end before client and simulator go out of scope; wait() gives
        // false if it is still running after 10 s.
        client.stop();
        QVERIFY(client.wait(10000));
    }

    void failures_by_kind_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("count");
        QTest::newRow("bad crc") << "badcrc 3" << int(FailureKind::BAD_CRC) << 3;
        QTest::newRow("other slave") << "wrongslave 3" << int(FailureKind::WRONG_SLAVE) << 3;
        QTest::newRow("runt") << "runt 3" << int(FailureKind::MALFORMED) << 3;
        QTest::newRow("silence") << "silence 2" << int(FailureKind::NO_REPLY) << 2;
    }
    void failures_by_kind() {
        QFETCH(QString, fault);
        QFETCH(int, kind);
        QFETCH(int, count);
        SimProcess sim({"--pty"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        Client client(sim.pty(), 1, 0.04);
        Watched w(client);
        client.start();
        QTRY_VERIFY_WITH_TIMEOUT(!w.summaries.isEmpty(), 30000);
        QCOMPARE(w.summaries.last().failures_total(), 0);
        QVERIFY(sim.ok(fault));
        // The failures may be spread over several summaries, so this waits for the full count; the
        // exact compares below then catch one too many.
        QTRY_VERIFY_WITH_TIMEOUT(w.summaries.last().failures_total() >= count, 60000);
        const LinkHealth& h = w.summaries.last();
        QCOMPARE(h.failures[std::size_t(kind)], count);
        // A total equal to the count of the one kind rules out failures booked under another.
        QCOMPARE(h.failures_total(), count);
        const QString name = failure_text(FailureKind(kind));
        QVERIFY2(health_line(h).endsWith(QStringLiteral("Fehler %1/min").arg(count)),
                 qPrintable(health_line(h)));
        QTRY_VERIFY_WITH_TIMEOUT(w.count(Level::WARN, QStringLiteral("Gestörte Abfrage: ")) == 1, 30000);
        const Event& burst = w.events.last();
        QVERIFY2(burst.text.endsWith(QStringLiteral("meist „%1“.").arg(name)), qPrintable(burst.text));
        QVERIFY(!burst.help.isEmpty());
        client.stop();
        QVERIFY(client.wait(10000));
    }
};

QTEST_GUILESS_MAIN(TestLinkHealth)
#include "test_linkhealth.moc"
