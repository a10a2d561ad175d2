/*
 * Tests a notice strip and the log window it opens, as real widgets. A posted event sets the
 * strip's text, clock, colours and action button and joins the list of events the strip keeps.
 * Opening the log fills it from that list, later posts are appended to it while it is open, and
 * closing it drops the window but not the events. The strip tests each build their own Host, post
 * events and read the widgets back. Tests that send mouse clicks show the window first, and after
 * closing a log they run drop_deleted before opening the next.
 */
#include "look/theme.h"
#include "supervision/eventlog.h"
#include "supervision/notices.h"
#include "support/fit_check.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>

using namespace kelvra;

namespace {

// The main window carries the application style sheet; the strip lives inside it.
struct Host {
    QWidget window;
    // Owned by window as its child widget, so it is deleted with the Host; no test deletes it.
    NoticeStrip* strip;
    explicit Host(int width = 900) {
        window.setStyleSheet(QSS());
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(10, 8, 10, 4);
        strip = new NoticeStrip(&window);
        layout->addWidget(strip);
        // The layout margins take 8 + 4 of the 46 px in height and 20 px of the width, so at 900
        // the strip has 880 to itself.
        window.resize(width, 46);
    }
};

// The third and fourth arguments of Event stay unset here. A test that needs a known time sets
// wall on the result itself.
Event event_at(Level level, const QString& text, const std::optional<QString>& action = std::nullopt) {
    return Event(level, text, std::nullopt, std::nullopt, action);
}

// What a tooltip shows for the text it was given: the toolkit guesses, as it does for
// every tooltip, whether the text is markup.
QString shown_tooltip(const QString& tip) {
    // Plain text comes back untouched. Rich text is rendered first, so an escaped "&lt;b&gt;"
    // compares as the "<b>" a reader sees, and the tests need not know which form the strip chose.
    if (!Qt::mightBeRichText(tip)) return tip;
    QTextDocument doc;
    doc.setHtml(tip);
    return doc.toPlainText();
}

// Qt carries out deleteLater only once control is back in the event loop, which a test function
// does not reach by itself. This delivers the pending deletions at once, for all objects, so a
// closed log deleted that way is gone before the next one opens.
void drop_deleted() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class TestNotices : public QObject {
    Q_OBJECT
private slots:
    void start_state() {
        Host host;
        NoticeStrip& s = *host.strip;
        QCOMPARE(s.text_label()->text(), QStringLiteral("Keine Meldungen"));
        QCOMPARE(s.count_button()->text(), QStringLiteral("Meldungen"));
        QCOMPARE(s.count_button()->toolTip(), QStringLiteral("Alle Meldungen dieser Sitzung"));
        QCOMPARE(s.toolTip(), QString::fromUtf8("Klick öffnet alle Meldungen"));
        QVERIFY(s.clock_label()->text().isEmpty());
        // isHidden() and not isVisible(): the window is not shown here, so isVisible() would be
        // false for every child, whether the strip hid it or not.
        QVERIFY(s.action_button()->isHidden());
        QVERIFY(!s.action());
        QCOMPARE(s.shown_level(), Level::INFO);
        QVERIFY(s.styleSheet().contains(QStringLiteral("background-color: #F6F7F8")));
        QVERIFY(s.bar()->styleSheet().contains(hex("muted")));
        QCOMPARE(s.height(), NoticeStrip::HEIGHT);
        QCOMPARE(s.cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(s.events().isEmpty());
        // The log is made on demand, so there is none until something opens it.
        QVERIFY(!s.log());
    }

    void fault_then_info() {
        Host host;
        NoticeStrip& s = *host.strip;
        s.post(event_at(Level::FAULT, QString::fromUtf8("Überstrom"), QString(ACTION_ACK_OVERCURRENT)));
        QVERIFY(s.bar()->styleSheet().contains(QStringLiteral("#C3262E")));
        // The background is the bar's colour made translucent: #C3262E is 195, 38, 46, and 26 /
        // 255 gives the 0.102.
        QVERIFY(s.styleSheet().contains(QStringLiteral("rgba(195, 38, 46, 0.102)")));
        QVERIFY(!s.action_button()->isHidden());
        QCOMPARE(s.action_button()->text(), QStringLiteral("Quittieren"));
        QCOMPARE(s.count_button()->text(), QStringLiteral("Meldungen (1)"));

        // The strip shows the newest event, not the gravest: an info takes the place of the fault,
        // colours and action included. The list and the counter still hold both, oldest first.
        s.post(event_at(Level::INFO, QString::fromUtf8("Überstrom quittiert.")));
        QVERIFY(s.action_button()->isHidden());
        QVERIFY(!s.action());
        QVERIFY(s.styleSheet().contains(QStringLiteral("background-color: #F6F7F8")));
        QCOMPARE(s.count_button()->text(), QStringLiteral("Meldungen (2)"));
        QCOMPARE(s.events().size(), 2);
        QCOMPARE(s.events().first().level, Level::FAULT);
    }

    void paint_per_level_data() {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("bar");
        QTest::addColumn<QString>("background");
        QTest::addColumn<QString>("text");
        // An info is muted in bar and text alike; the other two levels colour the bar and keep the
        // text dark.
        QTest::newRow("info") << int(Level::INFO) << "#66707C"
                              << "#F6F7F8"
                              << "#66707C";
        QTest::newRow("warn") << int(Level::WARN) << "#D18A16"
                              << "rgba(209, 138, 22, 0.071)"
                              << "#15191E";
        QTest::newRow("fault") << int(Level::FAULT) << "#C3262E"
                               << "rgba(195, 38, 46, 0.102)"
                               << "#15191E";
    }
    void paint_per_level() {
        QFETCH(int, level);
        QFETCH(QString, bar);
        QFETCH(QString, background);
        QFETCH(QString, text);
        Host host;
        NoticeStrip& s = *host.strip;
        // Starting from a fault makes the info and warn rows prove a repaint: colours left over
        // from the post before would fail them.
        s.post(event_at(Level::FAULT, QStringLiteral("vorher")));
        s.post(event_at(Level(level), QStringLiteral("jetzt")));
        QCOMPARE(s.shown_level(), Level(level));
        QVERIFY(s.bar()->styleSheet().contains(bar));
        QVERIFY(s.styleSheet().contains(QStringLiteral("background-color: ") + background));
        QVERIFY(s.styleSheet().contains(QStringLiteral("border: 1px solid #CBD2DA; border-radius: 3px")));
        QVERIFY(s.text_label()->styleSheet().contains(text));
        // The style sheet reaches the painted colours.
        host.window.show();
        // A style sheet gets into a widget's palette when the widget is polished. Without this the
        // palette could still hold the colour from before.
        s.text_label()->ensurePolished();
        QCOMPARE(s.text_label()->palette().color(QPalette::WindowText), QColor(text));
    }

    // The keys are literal strings. If the strip no longer knew one of the first four, its label
    // would be the key itself, as in the last row, and the compare would fail.
    void action_button_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("label");
        QTest::newRow("ack_overcurrent") << "ack_overcurrent"
                                         << "Quittieren";
        QTest::newRow("reconnect") << "reconnect"
                                   << "Erneut verbinden";
        QTest::newRow("connect") << "connect"
                                 << "Verbinden";
        QTest::newRow("token") << "token" << QString::fromUtf8("Schlüssel eingeben");
        QTest::newRow("unknown key shown as itself") << "flash_firmware"
                                                     << "flash_firmware";
    }
    void action_button() {
        QFETCH(QString, key);
        QFETCH(QString, label);
        Host host;
        host.window.show();
        NoticeStrip& s = *host.strip;
        QSignalSpy triggered(&s, &NoticeStrip::action_triggered);
        s.post(event_at(Level::WARN, QStringLiteral("Etwas"), key));
        QCOMPARE(s.action_button()->text(), label);
        QTest::mouseClick(s.action_button(), Qt::LeftButton);
        QCOMPARE(triggered.size(), 1);
        // The first list is the first emission, the second its arguments: the signal carries the
        // key, not the label on the button.
        QCOMPARE(triggered.first().first().toString(), key);
        // The button answers the event; it does not open the log.
        QVERIFY(!s.log());
    }

    void withdrawn_action_emits_nothing() {
        Host host;
        NoticeStrip& s = *host.strip;
        QSignalSpy triggered(&s, &NoticeStrip::action_triggered);
        s.post(event_at(Level::WARN, QStringLiteral("Verbindung verloren"), QString(ACTION_RECONNECT)));
        s.set_action(std::nullopt);
        QVERIFY(s.action_button()->isHidden());
        // click() works on a hidden button too, unlike a user's mouse. So the silence must come
        // from the missing action and not from the button being out of sight.
        s.action_button()->click();
        QCOMPARE(triggered.size(), 0);
        // The main window may offer an action on its own, too.
        s.set_action(QString(ACTION_TOKEN));
        QVERIFY(!s.action_button()->isHidden());
        // An optional that holds an empty string counts as no action, just like nullopt: the
        // button hides and action() is empty again.
        s.set_action(QString());
        QVERIFY(s.action_button()->isHidden());
        QVERIFY(!s.action());
    }

    void clock_text_is_local_time_cut_to_seconds() {
        // The 900 ms tell cutting from rounding: 14:03:27.9 must show as 14:03:27, where rounding
        // would give 14:03:28. QDateTime takes the time as local, and wall holds seconds since the
        // epoch with their fraction.
        const QDateTime when(QDate(2026, 3, 14), QTime(14, 3, 27, 900));
        Event e = event_at(Level::INFO, QStringLiteral("x"));
        e.wall = double(when.toMSecsSinceEpoch()) / 1000.0;
        QCOMPARE(clock_text(e), QStringLiteral("14:03:27"));

        Host host;
        host.strip->post(e);
        QCOMPARE(host.strip->clock_label()->text(), QStringLiteral("14:03:27"));
    }

    void long_text_does_not_widen_the_strip() {
        Host host(600);
        host.window.show();
        NoticeStrip& s = *host.strip;
        const int width = s.width();
        QString text;
        for (int i = 0; i < 40; ++i)
            text += QStringLiteral("Ein sehr langer Satz ohne Ende. ");
        s.post(event_at(Level::WARN, text));
        // Both sides are trimmed because the text ends in a space, which need not survive the way
        // through a rich text tooltip.
        QCOMPARE(shown_tooltip(s.text_label()->toolTip()).trimmed(), text.trimmed());
        // The label keeps all 40 × 32 = 1280 characters; what does not fit is shortened in the
        // display, not in text().
        QCOMPARE(s.text_label()->text(), text);
        QVERIFY(s.minimumSizeHint().width() < 600);
        // A wider size hint would take effect only when the pending layout requests run. Without
        // this call the width checks below could pass too early.
        QCoreApplication::processEvents();
        QCOMPARE(s.width(), width);
        QCOMPARE(host.window.width(), 600);
        QCOMPARE(s.height(), NoticeStrip::HEIGHT);
    }

    // Event texts quote run names, port texts and servers' replies: the strip and its
    // tooltip show them as the text they are, never as markup.
    void markup_in_a_text_is_shown_as_text_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("run name") << "Gespeichert: Lauf <b>fett</b> (3 Punkte)";
        QTest::newRow("link in a port text")
            << "Verbindung verloren: could not open port <a href=\"x\">hier</a>: No such file";
        // The "&lt;" has to stay four characters and the "%1" must not be filled in, so neither
        // unescaping nor a later arg() may touch the text.
        QTest::newRow("markup first") << "<i>kursiv</i> & <br> %1 &lt;";
    }
    void markup_in_a_text_is_shown_as_text() {
        QFETCH(QString, text);
        Host host;
        NoticeStrip& s = *host.strip;
        s.post(event_at(Level::WARN, text));
        // A QLabel guesses the format by default and would render the tags; a fixed plain format
        // takes the guess away.
        QCOMPARE(s.text_label()->textFormat(), Qt::PlainText);
        QCOMPARE(s.text_label()->text(), text);
        QCOMPARE(shown_tooltip(s.text_label()->toolTip()), text);
    }

    void clicks_that_open_the_log() {
        Host host;
        host.window.show();
        NoticeStrip& s = *host.strip;
        s.post(event_at(Level::INFO, QStringLiteral("eins")));

        // The click lands on the label, a child of the strip, and has to open the log all the
        // same.
        QTest::mouseClick(s.text_label(), Qt::LeftButton);
        QVERIFY(s.log());
        EventLog* first = s.log();
        QVERIFY(first->isVisible());
        QVERIFY(!first->isModal());
        QCOMPARE(first->windowTitle(), QStringLiteral("Meldungen"));
        QVERIFY(first->minimumWidth() >= 640 && first->minimumHeight() >= 360);
        QCOMPARE(first->parentWidget(), &host.window);

        // Only one log at a time: opening again brings the same window up.
        QTest::mouseClick(s.count_button(), Qt::LeftButton);
        QCOMPARE(s.log(), first);
        // This press goes to the strip itself, near its left edge, whatever child lies there. The
        // log is already open, so what it proves is that no second one is made.
        QTest::mousePress(&s, Qt::LeftButton, {}, QPoint(2, 15));
        QCOMPARE(s.log(), first);
    }

    void log_follows_posts_and_reopens_complete() {
        Host host;
        host.window.show();
        NoticeStrip& s = *host.strip;
        for (int i = 0; i < 5; ++i)
            s.post(event_at(Level::INFO, QStringLiteral("Meldung %1").arg(i)));
        // The first five events reach the log through its opening, the next 55 through post()
        // while it is open; the count of 60 covers both ways.
        s.show_log();
        EventLog* log = s.log();
        QVERIFY(log);
        QCOMPARE(log->list()->count(), 5);

        // Posting while open appends at the bottom and keeps the newest in view.
        for (int i = 5; i < 60; ++i)
            s.post(event_at(Level::WARN, QStringLiteral("Meldung %1").arg(i)));
        QCOMPARE(log->list()->count(), 60);
        const QString last = log->list()->item(59)->text();
        QVERIFY(last.endsWith(QStringLiteral("   Meldung 59")));
        QCOMPARE(last, clock_text(s.events().last()) + QStringLiteral("   Meldung 59"));
        QScrollBar* bar = log->list()->verticalScrollBar();
        // The scroll range exists only once the list has been laid out, so both checks wait for
        // it. With a maximum of 0 the next compare would hold without any scrolling.
        QTRY_VERIFY(bar->maximum() > 0);
        QTRY_COMPARE(bar->value(), bar->maximum());

        // Closing forgets the window; the next opening lists every event again.
        log->close();
        // The strip lets go of the log at once, before the deletion is carried out. From here on
        // log and bar must not be used; the checks below ask s.log() again.
        QVERIFY(!s.log());
        drop_deleted();
        s.post(event_at(Level::FAULT, QStringLiteral("nach dem Schließen")));
        s.show_log();
        QVERIFY(s.log());
        // 60 from before plus the one posted while no log was open: the strip's own list fills the
        // new window, so nothing posted in between is lost.
        QCOMPARE(s.log()->list()->count(), 61);
        QVERIFY(s.log()->list()->item(0)->text().endsWith(QStringLiteral("Meldung 0")));
        QTRY_COMPARE(s.log()->list()->verticalScrollBar()->value(),
                     s.log()->list()->verticalScrollBar()->maximum());
    }

    void help_text_is_the_tooltip_in_strip_and_log() {
        Host host;
        NoticeStrip& s = *host.strip;
        Event slow(Level::WARN, QStringLiteral("Abfrage langsamer als eingestellt: 19.6 Hz statt 25 Hz."));
        // The "%1" and the quotes must come through unchanged; an arg() on the joined tooltip
        // would replace the placeholder.
        slow.help = QStringLiteral("Latenz-Timer %1 auf 1 ms stellen, „Gerät“");
        s.post(slow);
        const QString tip = shown_tooltip(s.text_label()->toolTip()).trimmed();
        QVERIFY2(tip.startsWith(slow.text) && tip.endsWith(slow.help), qPrintable(tip));
        s.show_log();
        // the next event has no help: its tooltip is its text alone, and its log entry has none
        s.post(Event(Level::INFO, QStringLiteral("Getrennt.")));
        QCOMPARE(shown_tooltip(s.text_label()->toolTip()).trimmed(), QStringLiteral("Getrennt."));
        // Entry 0 was there when the log opened and entry 1 was added by post(), so both ways of
        // filling the log are checked for the tooltip.
        QCOMPARE(s.log()->list()->item(0)->toolTip(), slow.help);
        QVERIFY(s.log()->list()->item(1)->toolTip().isEmpty());
        s.log()->close();
        drop_deleted();
        s.show_log();
        QCOMPARE(s.log()->list()->item(0)->toolTip(), slow.help);
    }

    void log_entry_colours_data() {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("colour");
        // The log differs from the strip here: an info takes the text colour #15191E, where the
        // strip paints it in the muted #66707C.
        QTest::newRow("info in text, not muted") << int(Level::INFO) << "#15191E";
        QTest::newRow("warn in pending") << int(Level::WARN) << "#D18A16";
        QTest::newRow("fault in danger") << int(Level::FAULT) << "#C3262E";
    }
    void log_entry_colours() {
        QFETCH(int, level);
        QFETCH(QString, colour);
        EventLog log({event_at(Level(level), QStringLiteral("x"))});
        QCOMPARE(log.list()->item(0)->foreground().color(), QColor(colour));
        QVERIFY(log.list()->wordWrap());
        QCOMPARE(log.list()->spacing(), 2);
    }

    void escape_closes_the_log_too() {
        Host host;
        host.window.show();
        NoticeStrip& s = *host.strip;
        s.show_log();
        QVERIFY(s.log());
        QTest::keyClick(s.log(), Qt::Key_Escape);
        // Escape has to leave the same state as close() does: the strip forgets the window, so
        // that the next show_log() opens a fresh one.
        QVERIFY(!s.log());
        drop_deleted();
        s.show_log();
        QVERIFY(s.log());
        QCOMPARE(s.log()->list()->count(), 0);
    }

    // The strip in its three levels and the open log: every button and label shows whole
    // (the strip's own line shortens with "…" on purpose), and the action of each level is offered.
    void levels_show_whole() {
        Host host(900);
        host.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        NoticeStrip& s = *host.strip;
        // Pending layouts are run first, so sizes are final when the texts are measured. An empty
        // result means nothing is cut; otherwise the failed compare prints the texts concerned,
        // one a line.
        auto whole = [&](QWidget* root) {
            QCoreApplication::processEvents();
            return testing::cut_texts(root).join(QLatin1Char('\n'));
        };
        QCOMPARE(whole(&host.window), QString());
        s.post(event_at(Level::INFO, QStringLiteral("Firmware 1.04 — Überwachung und Watchdog aktiv.")));
        QCOMPARE(whole(&host.window), QString());
        s.post(event_at(Level::WARN,
                        QStringLiteral("Verbindung verloren: no reply from slave 1 after 5 cycles"),
                        QString(ACTION_RECONNECT)));
        QCOMPARE(whole(&host.window), QString());
        s.post(
            event_at(Level::FAULT,
                     QString::fromUtf8("Überstrom: der Strom lag zu lange über der Grenze. Die Firmware hält "
                                       "Relais und Steuerspannung aus, bis der Sollwert unter 0.2 A liegt."),
                     QString(ACTION_ACK_OVERCURRENT)));
        QCOMPARE(whole(&host.window), QString());
        s.show_log();
        QVERIFY(s.log());
        // Just above the minimum of 640 × 360, so the log's own labels and buttons are measured
        // with little room to spare.
        s.log()->resize(700, 400);
        s.log()->show();
        QCOMPARE(whole(s.log()), QString());
    }
};

// Widgets need a QApplication, which this macro creates; the guiless variant would not do here.
QTEST_MAIN(TestNotices)
#include "test_notices.moc"
