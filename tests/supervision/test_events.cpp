/*
 * Feeds hand-made register samples to BoardMonitor and checks the events it returns and the state
 * it keeps. The monitor compares each sample with the one before, so most tests send a first
 * sample as the baseline and judge what the next one brings. Status bits give events when they
 * rise or fall, a falling uptime means a restart, and a new firmware word is announced once. Error
 * counts only add to a total. The user-visible German texts are compared word for word, so a
 * change of wording has to be made here as well.
 */
#include "supervision/events.h"

#include <QDateTime>
#include <QTest>

using namespace kelvra;

namespace {

// A sample holding only the given diagnostic and status words (absent when < 0).
RawWords words(int status, int uptime = -1, int fw = -1, int frames_err = -1) {
    RawWords w;
    // 0 is a real reading and is inserted; only negative values leave the register out. The
    // monitor treats the two differently: a status of 0 lets set bits fall, a missing status
    // changes nothing.
    if (status >= 0) w.insert(regs::status, status);
    if (uptime >= 0) w.insert(regs::uptime, uptime);
    if (fw >= 0) w.insert(regs::fw, fw);
    if (frames_err >= 0) w.insert(regs::frames_err, frames_err);
    return w;
}

// Comparing these lists checks the order of the events as well as their wording.
QStringList texts(const QList<Event>& events) {
    QStringList out;
    for (const Event& e : events)
        out << e.text;
    return out;
}

// Texts for rising bits, down to INERT. The three after it belong to falling bits; the other bits
// fall without a message.
const QString OVERCURRENT =
    QStringLiteral("Überstrom: der Strom lag zu lange über der Grenze. Die Firmware hält Relais und "
                   "Steuerspannung aus, bis der Sollwert unter 0.2 A liegt.");
const QString MEAS_FAULT = QStringLiteral("Messfehler: keine vollständige Messung mehr. Relais und "
                                          "Steuerspannung bleiben aus, bis Strom und Spannung wieder "
                                          "gelesen werden.");
const QString MANUAL_TRIP =
    QStringLiteral("Handbetrieb abgeschaltet: der Strom hat die Grenze überschritten. "
                   "Grenze oder Steuerspannung anpassen, dann neu einschalten.");
const QString COMMS_LOST =
    QStringLiteral("Die Platine hat länger als 1 s keine Abfrage gesehen und den Sollwert auf 0 gesetzt.");
const QString DIR_FAULT =
    QStringLiteral("Richtungswechsel im Lauf abgelehnt: erst den Sollwert auf 0 setzen.");
const QString INERT =
    QStringLiteral("Durchbruch unwirksam: der Wert liegt bei oder unter 2.4 V, weniger kann "
                   "das Netzteil nicht liefern. Die Anfahrphase endet sofort.");
const QString MEAS_BACK = QStringLiteral("Messung wieder da — die Sperre ist aufgehoben.");
const QString OVERCURRENT_ACK = QStringLiteral("Überstrom quittiert.");
const QString POLL_BACK = QStringLiteral("Abfrage läuft wieder.");

// Builds the expected text from the uptime before and after the restart, in that order. uptime()
// has a local variable of the same name and must call this as ::restart.
QString restart(int from, int to) {
    return QStringLiteral("Die Platine ist neu gestartet (Laufzeit %1 s → %2 s). Sollwert und Handbetrieb "
                          "sind weg; nicht gespeicherte Parameter stehen wieder auf den EEPROM-Werten. Ein "
                          "Neustart ohne Netzausfall ist der Watchdog.")
        .arg(from)
        .arg(to);
}

} // namespace

class TestEvents : public QObject {
    Q_OBJECT
private slots:
    void event_record() {
        // The event stamps itself with the wall clock, so the test can only bracket it. The extra
        // millisecond on both sides absorbs rounding between milliseconds and seconds.
        const double before = QDateTime::currentMSecsSinceEpoch() / 1000.0;
        const Event e(Level::INFO, QStringLiteral("Getrennt."));
        const double after = QDateTime::currentMSecsSinceEpoch() / 1000.0;
        QVERIFY(e.wall >= before - 0.001 && e.wall <= after + 0.001);
        QVERIFY(!e.t && !e.marker && !e.action);
        QCOMPARE(e.debug_text(), QStringLiteral("Event(info, 'Getrennt.')"));

        const Event f(Level::FAULT, QStringLiteral("x"), 2.5, QStringLiteral("Reset"), QString(ACTION_TOKEN));
        QCOMPARE(f.t, std::optional<double>(2.5));
        QCOMPARE(f.marker, std::optional<QString>(QStringLiteral("Reset")));
        QCOMPARE(f.action, std::optional<QString>(QStringLiteral("token")));
        // The short form shows level and text only; time, marker and action are set here but do
        // not appear.
        QCOMPARE(f.debug_text(), QStringLiteral("Event(fault, 'x')"));
    }

    void level_texts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("level"); // -1: not a level
        QTest::newRow("info") << "info" << int(Level::INFO);
        QTest::newRow("warn") << "warn" << int(Level::WARN);
        QTest::newRow("fault") << "fault" << int(Level::FAULT);
        QTest::newRow("capitalised") << "Warn" << -1;
        QTest::newRow("other") << "error" << -1;
    }
    void level_texts() {
        QFETCH(QString, text);
        QFETCH(int, level);
        const std::optional<Level> got = level_from_text(text);
        // -1 stands for "not a level", so unknown and wrongly capitalised words can share the
        // integer column. A known word must also convert back to the same text.
        QCOMPARE(got ? int(*got) : -1, level);
        if (got) QCOMPARE(level_text(*got), text);
    }

    void status_edges_data() {
        // Only the events of the last sample are compared with `last_texts`; the samples before it
        // just set the scene.
        QTest::addColumn<QList<int>>("statuses"); // consecutive samples after a reset
        QTest::addColumn<QStringList>("last_texts");
        QTest::newRow("first sample clear") << QList<int>{0} << QStringList{};
        // After a reset the monitor compares with 0, so a bit already set on connecting counts as
        // rising and is reported at once.
        QTest::newRow("latched overcurrent on connecting") << QList<int>{0x100} << QStringList{OVERCURRENT};
        QTest::newRow("comms lost on connecting") << QList<int>{0x008} << QStringList{COMMS_LOST};
        // Nine bits rise but six texts come out: 0x001, 0x002 and 0x020, together 0x023, have
        // none. The order is that of the monitor's table, with overcurrent (0x100) ahead of the
        // measurement fault (0x080).
        QTest::newRow("all rising bits in table order")
            << QList<int>{0, 0x1FF}
            << QStringList{OVERCURRENT, MEAS_FAULT, MANUAL_TRIP, COMMS_LOST, DIR_FAULT, INERT};
        QTest::newRow("two falling bits in table order")
            << QList<int>{0x108, 0x000} << QStringList{OVERCURRENT_ACK, POLL_BACK};
        // Falling bits have an order of their own: the measurement comes before the overcurrent
        // here, the reverse of the rising case.
        QTest::newRow("all falling bits")
            << QList<int>{0x1FF, 0} << QStringList{MEAS_BACK, OVERCURRENT_ACK, POLL_BACK};
        QTest::newRow("a bit that stays set") << QList<int>{0x100, 0x100} << QStringList{};
        QTest::newRow("rises again after falling") << QList<int>{0x100, 0, 0x100} << QStringList{OVERCURRENT};
        QTest::newRow("silent bits") << QList<int>{0x023, 0x000} << QStringList{};
        // 0x080 falls while 0x100 rises. Rising bits are reported first, so the new fault stands
        // before the message that the old one has gone.
        QTest::newRow("rising and falling in one sample")
            << QList<int>{0x080, 0x100} << QStringList{OVERCURRENT, MEAS_BACK};
    }
    void status_edges() {
        QFETCH(QList<int>, statuses);
        QFETCH(QStringList, last_texts);
        BoardMonitor mon;
        QList<Event> events;
        for (int s : statuses)
            events = mon.observe(1.5, words(s));
        QCOMPARE(texts(events), last_texts);
        for (const Event& e : events)
            QCOMPARE(e.t, std::optional<double>(1.5));
        QCOMPARE(mon.status(), statuses.last());
    }

    void edge_levels_markers_and_actions() {
        BoardMonitor mon;
        // A clear sample as the baseline, so that every bit of 0x1FF rises in the next one. Index
        // i below then follows the same table order as the texts in status_edges_data().
        mon.observe(0.0, words(0));
        const QList<Event> up = mon.observe(4.0, words(0x1FF));
        QCOMPARE(up.size(), 6);
        const QList<Level> levels{Level::FAULT, Level::FAULT, Level::WARN,
                                  Level::WARN,  Level::WARN,  Level::WARN};
        const QList<std::optional<QString>> markers{QStringLiteral("Überstrom"),
                                                    QStringLiteral("Messfehler"),
                                                    QStringLiteral("Handbetrieb aus"),
                                                    QStringLiteral("Komm.-Ausfall"),
                                                    std::nullopt,
                                                    std::nullopt};
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(up[i].level, levels[i]);
            QCOMPARE(up[i].marker, markers[i]);
            // Only the overcurrent offers an action, because it is latched and waits to be
            // acknowledged. The last two events also have no marker.
            QCOMPARE(up[i].action, i == 0 ? std::optional<QString>(QStringLiteral("ack_overcurrent"))
                                          : std::optional<QString>());
        }
        for (const Event& e : mon.observe(5.0, words(0))) {
            QCOMPARE(e.level, Level::INFO);
            QVERIFY(!e.marker && !e.action);
        }
    }

    void uptime_data() {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::addColumn<bool>("restart");
        // A smaller uptime is taken as a wrap only if the old value was less than 60 s before the
        // end and the new one is below 60. UPTIME_WRAP - 59 to 59 just passes; UPTIME_WRAP - 60 to
        // 10 and UPTIME_WRAP - 59 to 60 each miss one side and count as restarts.
        QTest::newRow("wrap 36 s before the end") << UPTIME_WRAP - 36 << 30 << false;
        QTest::newRow("wrap at the edge of the window") << UPTIME_WRAP - 59 << 59 << false;
        QTest::newRow("too early for a wrap") << UPTIME_WRAP - 60 << 10 << true;
        QTest::newRow("too late after a wrap") << UPTIME_WRAP - 59 << 60 << true;
        QTest::newRow("plain restart") << 100 << 5 << true;
        QTest::newRow("unchanged") << 100 << 100 << false;
        QTest::newRow("counting on") << 100 << 101 << false;
    }
    void uptime() {
        QFETCH(int, before);
        QFETCH(int, after);
        QFETCH(bool, restart);
        BoardMonitor mon;
        // The first uptime has nothing to be compared with, so it must stay silent whatever its
        // value.
        QVERIFY(mon.observe(1.0, words(-1, before)).isEmpty());
        const QList<Event> events = mon.observe(2.0, words(-1, after));
        QCOMPARE(mon.resets(), restart ? 1 : 0);
        if (!restart) {
            QVERIFY(events.isEmpty());
            return;
        }
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0].level, Level::FAULT);
        QCOMPARE(events[0].text, ::restart(before, after));
        QCOMPARE(events[0].marker, std::optional<QString>(QStringLiteral("Reset")));
        QCOMPARE(events[0].t, std::optional<double>(2.0));
    }

    void missing_words_keep_their_previous_values() {
        BoardMonitor mon;
        mon.observe(0.0, words(0x100, 500, -1, 7));
        // An empty sample must neither let 0x100 fall nor forget the uptime and the error count.
        // If it did, the next sample would report the overcurrent again, miss the restart from 500
        // to 400, or lose the 2 errors between 7 and 9.
        QVERIFY(mon.observe(1.0, words(-1)).isEmpty());
        // Still 0x100 and 500 from the first sample: no new edge, and 400 is a restart.
        const QList<Event> events = mon.observe(2.0, words(0x100, 400, -1, 9));
        QCOMPARE(texts(events), QStringList{restart(500, 400)});
        QCOMPARE(mon.errors_since_connect(), qint64(2));
        QVERIFY(!mon.supervised());
    }

    void worked_example_sample() {
        BoardMonitor mon;
        mon.observe(10.0, words(0x008, 120, 259));
        QCOMPARE(mon.resets(), 0);
        // 0x180 is 0x100 plus 0x080, so two bits rise while 0x008 falls, and the uptime drops from
        // 120 to 4. This fixes the order between the groups: restart, rising bits, falling bits.
        // Firmware 259 was announced by the first sample and is not repeated.
        const QList<Event> events = mon.observe(11.0, words(0x180, 4, 259));
        QCOMPARE(texts(events), (QStringList{restart(120, 4), OVERCURRENT, MEAS_FAULT, POLL_BACK}));
        QVERIFY(events[0].text.startsWith(
            QStringLiteral("Die Platine ist neu gestartet (Laufzeit 120 s → 4 s)")));
        QCOMPARE(events[0].marker, std::optional<QString>(QStringLiteral("Reset")));
        QCOMPARE(mon.resets(), 1);
    }

    void firmware_data() {
        QTest::addColumn<QList<int>>("words");
        QTest::addColumn<QStringList>("last_texts");
        QTest::addColumn<bool>("supervised");
        const QString old102 = QStringLiteral(
            "Firmware 1.02: ohne Mess- und Überstromüberwachung und ohne Watchdog. Die Fehlerlampen dafür "
            "bleiben hier dunkel, auch wenn etwas passiert.");
        const QString new103 = QStringLiteral("Firmware 1.03 — Überwachung und Watchdog aktiv.");
        // The high byte is the major number, the low byte the minor one: 258 is 0x0102, shown as
        // 1.02, and 259 is 1.03, the first version that counts as supervised.
        QTest::newRow("old firmware") << QList<int>{258} << QStringList{old102} << false;
        QTest::newRow("supervising firmware") << QList<int>{259} << QStringList{new103} << true;
        QTest::newRow("newer firmware")
            << QList<int>{260}
            << QStringList{QStringLiteral("Firmware 1.04 — Überwachung und Watchdog aktiv.")} << true;
        QTest::newRow("same word again") << QList<int>{259, 259} << QStringList{} << true;
        QTest::newRow("re-flashed to an older one") << QList<int>{259, 258} << QStringList{old102} << false;
        // 0xFF00 is 65280 unsigned but -256 as a signed 16-bit number. Read as signed it would
        // fall below 259 and be reported as an old firmware.
        QTest::newRow("high word compares unsigned")
            << QList<int>{0xFF00}
            << QStringList{QStringLiteral("Firmware 255.00 — Überwachung und Watchdog aktiv.")} << true;
    }
    void firmware() {
        QFETCH(QList<int>, words);
        QFETCH(QStringList, last_texts);
        QFETCH(bool, supervised);
        BoardMonitor mon;
        QVERIFY(!mon.supervised());
        QList<Event> events;
        // The local list `words` hides the helper of that name, hence the leading colons.
        for (int fw : words)
            events = mon.observe(3.0, ::words(-1, -1, fw));
        QCOMPARE(texts(events), last_texts);
        for (const Event& e : events)
            QCOMPARE(e.level, words.last() < FW_SUPERVISION ? Level::WARN : Level::INFO);
        QCOMPARE(mon.supervised(), supervised);
        QCOMPARE(mon.fw(), std::optional<int>(words.last()));
    }

    void firmware_event_again_after_reset() {
        BoardMonitor mon;
        mon.observe(0.0, words(-1, -1, 259));
        mon.reset();
        QVERIFY(!mon.supervised());
        QVERIFY(!mon.fw());
        // Unlike the "same word again" row, the same 259 is announced once more here, because
        // reset() has dropped the remembered word.
        QCOMPARE(mon.observe(1.0, words(-1, -1, 259)).size(), 1);
    }

    void link_errors_data() {
        QTest::addColumn<QList<int>>("counts");
        QTest::addColumn<QList<qint64>>("totals");
        // The first count, 10, is only the baseline. 12 adds 2; 3 is smaller than 12, so it adds
        // nothing and becomes the new baseline; 5 then adds 2, giving 4.
        QTest::newRow("counter restarts in between") << QList<int>{10, 12, 3, 5} << QList<qint64>{0, 2, 2, 4};
        QTest::newRow("steady") << QList<int>{4, 4, 4} << QList<qint64>{0, 0, 0};
        // A wrap looks just like a restarted counter: after 65535 the 2 adds nothing, and the
        // total stays at the 5 gained before.
        QTest::newRow("counter wraps") << QList<int>{65530, 65535, 2} << QList<qint64>{0, 5, 5};
    }
    void link_errors() {
        QFETCH(QList<int>, counts);
        QFETCH(QList<qint64>, totals);
        BoardMonitor mon;
        for (int i = 0; i < counts.size(); ++i) {
            QVERIFY(mon.observe(i, words(-1, -1, -1, counts[i])).isEmpty());
            QCOMPARE(mon.errors_since_connect(), totals[i]);
        }
    }

    void reset_forgets_the_board() {
        BoardMonitor mon;
        mon.observe(0.0, words(0x100, 100, 259, 10));
        // Sets up something to forget: the uptime drops from 100 to 5, which is one restart, and
        // the error count rises from 10 to 20.
        mon.observe(1.0, words(0x100, 5, 259, 20));
        QCOMPARE(mon.resets(), 1);
        QCOMPARE(mon.errors_since_connect(), qint64(10));
        mon.reset();
        QCOMPARE(mon.resets(), 0);
        QCOMPARE(mon.errors_since_connect(), qint64(0));
        QCOMPARE(mon.status(), 0);
        // The still latched overcurrent is reported again; the uptime has no predecessor.
        QCOMPARE(texts(mon.observe(2.0, words(0x100, 3, -1, 25))), QStringList{OVERCURRENT});
        QCOMPARE(mon.errors_since_connect(), qint64(0));
    }

    void fw_text_data() {
        QTest::addColumn<std::optional<int>>("fw");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << std::optional<int>() << QStringLiteral("—");
        QTest::newRow("1.03") << std::optional<int>(259) << QStringLiteral("1.03");
        QTest::newRow("1.04") << std::optional<int>(0x0104) << QStringLiteral("1.04");
        // The low byte is printed in decimal, 0x0A as 10, and padded to two digits, which keeps
        // 2.10 apart from 2.01.
        QTest::newRow("2.10") << std::optional<int>(0x020A) << QStringLiteral("2.10");
    }
    void fw_text() {
        QFETCH(std::optional<int>, fw);
        QFETCH(QString, text);
        QCOMPARE(BoardMonitor::fw_text(fw), text);
    }
};

QTEST_GUILESS_MAIN(TestEvents)
#include "test_events.moc"
