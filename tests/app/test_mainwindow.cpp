// The main window offscreen: its frame, connecting to the simulator and the sample flow.
#include "app/entry.h"
#include "app/headerbar.h"
#include "support/fit_check.h"
#include "link/client.h"
#include "link/rtu.h"
#include "look/widgets.h"
#include "operation/panel.h"
#include "support/sim_process.h"
#include "view/banner.h"
#include "view/plots.h"
#include "view/trace.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QSplitter>
#include <QTest>
#include <QTranslator>

using namespace kelvra;
using kelvra::testing::SimProcess;
using kelvra::testing::WindowFixture;

// Drives a real main window through its own widgets and compares labels, posted events and stored
// settings with what an operator should see. Each test opens its window through a local
// WindowFixture, so settings and events do not carry over from one test to the next. The
// connecting tests start a SimProcess first, open the window on its pty or tunnel address and call
// connect_now. Samples and the connection's state arrive through the event loop, so these tests
// wait with the QTRY macros, mostly for w.rec to grow, before they read labels. The simulator is
// declared ahead of the fixture and so outlives it, except where a test ends it on purpose.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // A key left in the developer's environment would fail tunnel_with_stored_key, which
        // asserts that this variable is still empty after connecting.
        qunsetenv("TUNLOK_TOKEN");
        qputenv("TUNLOK_TOKEN_FILE", QByteArray("/nonexistent/kelvra-test-token"));
    }

    void first_start() {
        WindowFixture f;
        MainWindow& w = f.open();
        QCOMPARE(w.windowTitle(), QStringLiteral("Velmora-Prüfstand"));
        QVERIFY(!w.expert());
        // The window is never shown here, so isVisible() would be false for any child.
        // isVisibleTo() asks whether the group would appear once the window does.
        QVERIFY(!w.conn_settings->isVisibleTo(&w));
        QVERIFY(!f.stored().contains("splitter")); // restoring and first layout write nothing
        QCOMPARE(w.panel->full_scale(), 6.0);
        QCOMPARE(w.port_box->currentText(), default_host());
        QCOMPARE(w.slave_spin->value(), 1);
        QCOMPARE(w.rate_box->currentText(), QStringLiteral("25 Hz"));
        QCOMPARE(w.connect_btn->text(), QStringLiteral("Verbinden"));
        QCOMPARE(w.conn_label->text(), QStringLiteral("Keine Verbindung"));
        QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Keine Verbindung"));
        QCOMPARE(w.window_box->currentText(), QStringLiteral("1 min"));
        QVERIFY(w.follow->isChecked());
        QCOMPARE(w.size(), QSize(1240, 840));
    }

    // One fixture is opened three times, so the windows share a settings file and the later ones
    // start from what the first one stored. open() hands out a reference: the braces end the name
    // w, not the window.
    void expert_setting() {
        WindowFixture f;
        {
            MainWindow& w = f.open();
            w.expert_btn->click();
            QVERIFY(w.expert());
            QVERIFY(w.conn_settings->isVisibleTo(&w));
            QCOMPARE(f.stored().value("expert").toBool(), true); // written and flushed at once
        }
        {
            MainWindow& w = f.open();
            QVERIFY(w.expert()); // a restart opens in expert mode
        }
        {
            MainWindow& w = f.open(std::nullopt, 1, 0.04, false); // a fixed mode is not remembered
            QVERIFY(!w.expert());
            QCOMPARE(f.stored().value("expert").toBool(), true);
        }
    }

    // QTest runs this before header_values and calls that once per row. Slave addresses are pinned
    // to 1..247: 0 becomes 1, 300 becomes 247. The rate is not matched to the nearest value in Hz:
    // 7 shows 10 although 5 is closer, and 3 shows 5 although 2 is closer. Past the ends, 100
    // falls to 25 and 1 rises to 2.
    void header_values_data() {
        QTest::addColumn<int>("slave");
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("shown_slave");
        QTest::addColumn<QString>("shown_rate");
        QTest::newRow("3 at 7 Hz") << 3 << 7.0 << 3 << "10 Hz";
        QTest::newRow("0 at 100 Hz") << 0 << 100.0 << 1 << "25 Hz";
        QTest::newRow("300 at 1 Hz") << 300 << 1.0 << 247 << "2 Hz";
        QTest::newRow("5 at 3 Hz") << 5 << 3.0 << 5 << "5 Hz";
    }
    void header_values() {
        QFETCH(int, slave);
        QFETCH(double, rate);
        QFETCH(int, shown_slave);
        QFETCH(QString, shown_rate);
        WindowFixture f;
        // open() takes the poll interval in seconds, not the rate, hence the reciprocal: 25 Hz
        // would be 0.04, 2 Hz is 0.5.
        MainWindow& w = f.open(QStringLiteral("/dev/ttyUSB0"), slave, 1.0 / rate);
        QCOMPARE(w.port_box->currentText(), QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(w.slave_spin->value(), shown_slave);
        QCOMPARE(w.rate_box->currentText(), shown_rate);
    }

    void full_scale_from_settings_is_clamped() {
        WindowFixture f;
        {
            // The inner block matters: QSettings writes its pending changes when it is destroyed,
            // so the value is in the file before open() reads it.
            QSettings s(f.settings_path(), QSettings::IniFormat);
            s.setValue("full_scale_a", 30.0);
        }
        MainWindow& w = f.open();
        QCOMPARE(w.panel->full_scale(), 12.0);
        // The clamped value has to reach the plots as well as the panel, or the two would disagree
        // on the scale. value_or(0) turns a missing scale into a plain mismatch instead of reading
        // an empty optional.
        QCOMPARE(w.plots->full_scale().value_or(0), 12.0);
    }

    void header_wraps_when_narrow() {
        WindowFixture f;
        MainWindow& w = f.open(std::nullopt, 1, 0.04, true);
        w.show();
        // The header is resized by itself, so the window's own minimum width has no say in how
        // narrow it gets.
        w.header->resize(700, w.header->height());
        QVERIFY(w.header->is_wrapped());
        // In the second row the group is as wide as it wants, at the left, not spread over the row.
        w.header->layout()->activate();
        QCOMPARE(w.conn_settings->width(), w.conn_settings->sizeHint().width());
        QCOMPARE(w.conn_settings->x(), 0);
        // Widening has to undo the wrap; a header that only ever switched to two rows would pass
        // the checks above but fail here.
        w.header->resize(2400, w.header->height());
        QVERIFY(!w.header->is_wrapped());
    }

    // An adapter named by its id may be longer than the header has room for: the connection's
    // label is shortened in the middle (whole in its tooltip and text), the window stays as
    // narrow as it was, and no button of the header is pushed out.
    void long_connection_name_gives_way() {
        SimProcess sim({"--pty"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString port =
            dir.filePath(QStringLiteral("usb-Velmora_%1-if00-port0").arg(QString(120, QLatin1Char('x'))));
        // The link gives the simulator's pty a name of the wanted length: opening it reaches the
        // same device, while the window shows the long path. The temporary directory removes the
        // link at the end.
        QVERIFY(QFile::link(sim.pty(), port));
        WindowFixture f;
        MainWindow& w = f.open(port, 1, 0.04, false);
        w.resize(1240, 840);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.connect_now();
        const QString text = QStringLiteral("Verbunden: ") + port;
        // text() keeps the full name even when the label draws a shortened one, so the comparison
        // is with the whole port.
        QTRY_COMPARE_WITH_TIMEOUT(w.conn_label->text(), text, 10000);
        QTRY_VERIFY(w.conn_label->width() < w.conn_label->sizeHint().width());
        // Were the label's full width part of the window's minimum, Qt would not let the window
        // stay at 1240 and the next check would fail too.
        QVERIFY(w.minimumSizeHint().width() <= 1240);
        QCOMPARE(w.width(), 1240);
        w.conn_label->grab(); // painted: the tooltip follows what is shown
        QCOMPARE(w.conn_label->toolTip(), text);
        QStringList cut;
        // The assignment sits inside the condition so that each retry measures again and the
        // failure message lists the texts from the last attempt.
        QTRY_VERIFY2((cut = testing::cut_texts(w.header)).isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
        w.close();
    }

    // The connection's label looks as a plain label with its style would, pixel for pixel: the
    // same indent inside the padding, the same vertical centring in a taller row, bold, colours,
    // and markup, markers and umlauts drawn as typed.
    void connection_label_draws_like_a_label_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QSize>("extra");
        QTest::newRow("as wide as it asks") << QStringLiteral("Keine Verbindung") << QSize(0, 0);
        QTest::newRow("markup and markers") << QStringLiteral("Verbunden: <b>x</b> %1 %2") << QSize(0, 0);
        QTest::newRow("umlauts in a taller, wider row")
            << QStringLiteral("Verbunden: Prüfstand „Öl“") << QSize(40, 20);
    }
    void connection_label_draws_like_a_label() {
        QFETCH(QString, text);
        QFETCH(QSize, extra);
        WindowFixture f;
        MainWindow& w = f.open(std::nullopt, 1, 0.04, false);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.conn_label->setText(text);
        // The reference label gets the same parent so that it inherits the same style sheet, font
        // and palette; otherwise the pixels could differ for reasons other than the drawing.
        QLabel plain(w.conn_label->parentWidget());
        // QLabel guesses the format by default and would render the row with <b>x</b> as bold
        // markup instead of the typed characters.
        plain.setTextFormat(Qt::PlainText);
        plain.setStyleSheet(w.conn_label->styleSheet());
        plain.setText(text);
        // Style sheet padding and font take effect on polishing, which normally happens at the
        // first show. This label is never shown, so it is forced before sizeHint() is read.
        plain.ensurePolished();
        const QSize size = plain.sizeHint() + extra;
        // A fixed size also binds the layout, which could otherwise give the label another size
        // before the grab. The size is the reference's hint plus the row's extra, for example 40
        // wider and 20 taller in the last row.
        w.conn_label->setFixedSize(size);
        plain.resize(size);
        QCOMPARE(w.conn_label->grab().toImage(), plain.grab().toImage());
        QVERIFY(w.conn_label->toolTip().isEmpty()); // shown whole, no tooltip
    }

    // A name with a line break in it still leaves the label room for its first characters and
    // never a width below its own padding.
    void connection_label_minimum_with_a_line_break() {
        WindowFixture f;
        MainWindow& w = f.open(std::nullopt, 1, 0.04, false);
        const QString line(60, QLatin1Char('x'));
        w.conn_label->setText(QStringLiteral("Verbunden: ") + line + QLatin1Char('\n') + line);
        // The margins read next depend on the style, which an unshown widget has not applied yet.
        w.conn_label->ensurePolished();
        const QMargins m = w.conn_label->contentsMargins();
        // The lower bound is the room for MIN_CHARS characters, measured as a run of x in the
        // label's own font, with the left and right margins added in the check. The upper bound is
        // the size hint, since a minimum above the preferred width would contradict it.
        const int least =
            w.conn_label->fontMetrics().horizontalAdvance(QString(ShortLabel::MIN_CHARS, QLatin1Char('x')));
        const int minimum = w.conn_label->minimumSizeHint().width();
        QVERIFY2(minimum >= m.left() + m.right() + least, qPrintable(QString::number(minimum)));
        QVERIFY(minimum <= w.conn_label->sizeHint().width());
    }

    // A serial adapter named by its id makes the header's texts grow on connecting, with
    // nothing resized: the connection group moves to the second row instead of being squeezed
    // under its neighbours.
    void header_wraps_when_connecting_widens_it() {
        SimProcess sim({"--pty"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString port = dir.filePath(QStringLiteral("usb-Velmora_Regelplatine_A17-if00-port0"));
        QVERIFY(QFile::link(sim.pty(), port));
        WindowFixture f;
        MainWindow& w = f.open(port, 1, 0.04, true);
        w.resize(1240, 840);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The baseline: the header fits before connecting, so a text cut later comes from the
        // longer connection label and not from the starting size.
        QVERIFY(testing::cut_texts(w.header).isEmpty());
        w.connect_now();
        QTRY_VERIFY_WITH_TIMEOUT(w.conn_label->text().startsWith(QStringLiteral("Verbunden: ")), 10000);
        QStringList cut;
        QTRY_VERIFY2_WITH_TIMEOUT((cut = testing::cut_texts(w.header)).isEmpty(),
                                  qPrintable(cut.join(QLatin1Char('\n'))), 5000);
        QVERIFY(w.header->is_wrapped());
        // With the group in the second row the name has room to show whole, not shortened.
        QTRY_VERIFY(w.conn_label->width() >= w.conn_label->sizeHint().width());
        w.conn_label->grab();
        QVERIFY(w.conn_label->toolTip().isEmpty());
        w.close();
    }

    void window_pause_and_follow() {
        WindowFixture f;
        MainWindow& w = f.open(std::nullopt, 1, 0.04, true);
        // Entries are looked up by their text, so the test does not depend on their order.
        // Choosing "Alles" switches following off; choosing a limited span such as "30 s" switches
        // it on again at the end.
        w.window_box->setCurrentIndex(w.window_box->findText("Alles"));
        QVERIFY(!w.follow->isChecked());
        w.pause_btn->click();
        QCOMPARE(w.pause_btn->text(), QStringLiteral("Weiter"));
        w.pause_btn->click();
        QCOMPARE(w.pause_btn->text(), QStringLiteral("Anhalten"));
        QVERIFY(!w.follow->isChecked()); // "Alles" stays unfollowed after resuming
        w.window_box->setCurrentIndex(w.window_box->findText("30 s"));
        QVERIFY(w.follow->isChecked());
    }

    // Blanks count as no address. The attempt has to stop before a client exists and leave the
    // button enabled, so that the operator can correct the entry and try again.
    void empty_port_box() {
        WindowFixture f;
        MainWindow& w = f.open(QString());
        w.port_box->setEditText("   ");
        w._toggle_connection();
        QVERIFY(!w.client);
        QVERIFY(w.connect_btn->isEnabled());
        QCOMPARE(f.last_event()->level, Level::WARN);
        QCOMPARE(f.last_event()->text,
                 QStringLiteral("Keine Adresse eingestellt. Im Expertenmodus den Prüfstand eintragen."));
    }

    void bare_host_without_key() {
        WindowFixture f;
        MainWindow& w = f.open(QStringLiteral("bench.invalid"));
        bool masked = false;
        // Both variables start with values the checks below reject, so the test also fails if no
        // input dialog ever appears.
        QString prefilled = "x";
        // The answer is arranged before the call because the dialog opens inside
        // _toggle_connection, which returns only after it is closed.
        kelvra::testing::answer_dialog([&](QWidget* d) {
            auto* input = qobject_cast<QInputDialog*>(d);
            if (input) {
                masked = input->textEchoMode() == QLineEdit::Password;
                prefilled = input->textValue();
                QVERIFY(input->labelText().contains(default_host()));
            }
            // Closing without accepting stands for the operator who declines to give a key.
            d->close();
        });
        w._toggle_connection();
        QVERIFY(!w.client);
        QVERIFY(masked);
        QCOMPARE(prefilled, QString());
        QCOMPARE(f.last_event()->text, QStringLiteral("Ohne Zugangsschlüssel keine Verbindung zum Prüfstand."));
        // The action lets the notice offer a way to enter the key after the refusal.
        QCOMPARE(f.last_event()->action.value_or(""), QStringLiteral("token"));
    }

    void connect_over_pty_and_disconnect() {
        SimProcess sim({"--pty"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        WindowFixture f;
        MainWindow& w = f.open(sim.pty(), 1, 0.04, true);
        w.connect_now();
        QVERIFY(w.client);
        // Straight after connect_now the client exists but the link is not up yet. The button
        // stays disabled in between and comes back as "Trennen" once samples flow.
        QVERIFY(!w.connect_btn->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(w.rec.size() >= 5, 10000);
        QCOMPARE(w.connect_btn->text(), QStringLiteral("Trennen"));
        QCOMPARE(w.conn_label->text(), QStringLiteral("Verbunden: %1").arg(sim.pty()));
        QVERIFY(f.posted(QStringLiteral("Verbunden mit %1.").arg(sim.pty())));
        QCOMPARE(w.fw_label->text(), QStringLiteral("Firmware 1.04"));
        QCOMPARE(w.fw_label->toolTip(), QStringLiteral("Mit Mess- und Überstromüberwachung und Watchdog"));
        QVERIFY2(w.statusBar()->currentMessage().startsWith("Laufzeit "), qPrintable(w.statusBar()->currentMessage()));
        QVERIFY(w.statusBar()->currentMessage().contains("   Telegramme ok "));
        // The samples reach the plots at the next redraw, and the banner leaves the offline state.
        QTRY_VERIFY_WITH_TIMEOUT(w.plots->trace(CH_CELL_CURRENT)->dataCount() >= 5, 5000);
        QVERIFY(w.state->state().word != QStringLiteral("Keine Verbindung"));

        w.connect_btn->click();
        // Disconnecting finishes through the event loop: the client disappears some time after the
        // click, and the labels are read only then.
        QTRY_VERIFY_WITH_TIMEOUT(!w.client, 5000);
        QCOMPARE(f.last_event()->text, QStringLiteral("Getrennt."));
        QCOMPARE(w.conn_label->text(), QStringLiteral("Keine Verbindung"));
        QCOMPARE(w.connect_btn->text(), QStringLiteral("Verbinden"));
        QVERIFY(w.connect_btn->isEnabled());
        QVERIFY(w.fw_label->text().isEmpty());
    }

    void old_firmware_tooltip() {
        // 1.02 lies just below the 1.03 named in the tooltip, so the window has to say that
        // monitoring and watchdog are missing. With 1.04, in the test above, it names them as
        // present.
        SimProcess sim({"--pty", "--fw", "1.02"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        WindowFixture f;
        MainWindow& w = f.open(sim.pty());
        w.connect_now();
        QTRY_VERIFY_WITH_TIMEOUT(!w.fw_label->text().isEmpty(), 10000);
        QCOMPARE(w.fw_label->text(), QStringLiteral("Firmware 1.02"));
        QCOMPARE(w.fw_label->toolTip(), QStringLiteral("Ohne Überwachung und Watchdog — älter als 1.03"));
        w.close();
        // No waiting here: close() has to have let go of the client by the time it returns.
        QVERIFY(!w.client);
    }

    void tunnel_with_stored_key() {
        const QString key = QStringLiteral("stored-key-42");
        // Port 0 lets the system pick a free port, so parallel runs do not collide; tunnel_port()
        // tells which one it was.
        SimProcess sim({"--tunnel", "127.0.0.1:0", "--key", key});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        WindowFixture f;
        MainWindow& w = f.open(QStringLiteral("127.0.0.1:%1").arg(sim.tunnel_port()));
        // The key is stored after the window opened, so it has to be looked up when connecting,
        // not once at start. No dialog answer is arranged, since none should be needed.
        f.tokens->write(key);
        w.connect_now();
        QTRY_VERIFY_WITH_TIMEOUT(w.rec.size() >= 3, 10000);
        // the key went to the poll thread, not into the environment children inherit
        QVERIFY(qEnvironmentVariable("TUNLOK_TOKEN").isEmpty());
        w.close();
    }

    void old_key_moves_out_of_the_settings() {
        WindowFixture f;
        {
            QSettings s(f.settings_path(), QSettings::IniFormat);
            s.setValue("tunlok_token", " legacy ");
        }
        // Opening the window is enough to trigger the move, without connecting. The key arrives
        // trimmed, " legacy " as "legacy", and its old entry is removed so that it no longer lies
        // in the settings file.
        f.open();
        QCOMPARE(f.tokens->read().value_or(""), QStringLiteral("legacy"));
        QVERIFY(!f.stored().contains("tunlok_token"));
    }

    void no_credential_store_keeps_the_key_for_this_run() {
        const QString key = QStringLiteral("typed-key");
        SimProcess sim({"--tunnel", "127.0.0.1:0", "--key", key});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        WindowFixture f;
        // The last argument gives this window no working credential store, so the key can come
        // only from the dialog.
        MainWindow& w = f.open(QStringLiteral("127.0.0.1:%1").arg(sim.tunnel_port()), 1, 0.04, std::nullopt, false);
        kelvra::testing::answer_dialog([&](QWidget* d) {
            if (auto* input = qobject_cast<QInputDialog*>(d)) {
                input->setTextValue(key);
                input->accept();
            }
        });
        w.connect_now();
        // Samples show that the typed key was used for this connection although it could not be
        // stored.
        QTRY_VERIFY_WITH_TIMEOUT(w.rec.size() >= 2, 10000);
        QVERIFY(f.posted_starting(QStringLiteral("Kein Schlüsselbund erreichbar")));
        // This looks at the names of the settings; the raw file is searched next, which covers
        // their values too. A file that cannot be opened, for example because nothing was written,
        // counts as free of the key.
        QVERIFY(!f.stored().allKeys().join(' ').contains("typed-key"));
        QFile file(f.settings_path());
        QVERIFY(!file.open(QIODevice::ReadOnly) || !file.readAll().contains("typed-key"));
        w.close();
    }

    void lost_connection() {
        // Held by pointer so that the simulator can be ended in the middle of the test while the
        // window stays open.
        auto sim = std::make_unique<SimProcess>(QStringList{"--pty"});
        QVERIFY2(sim->start(), qPrintable(sim->error()));
        WindowFixture f;
        MainWindow& w = f.open(sim->pty());
        w.connect_now();
        QTRY_VERIFY_WITH_TIMEOUT(w.rec.size() >= 3, 10000);
        sim.reset(); // the board goes away
        QTRY_VERIFY_WITH_TIMEOUT(!w.client, 15000);
        const Event* lost = nullptr;
        // The whole list is searched because other events may follow the loss; with several
        // matches the last one is kept.
        for (const Event& e : f.events())
            if (e.text.startsWith("Verbindung verloren: ")) lost = &e;
        QVERIFY(lost);
        QCOMPARE(lost->level, Level::WARN);
        QCOMPARE(lost->action.value_or(""), QStringLiteral("reconnect"));
        QCOMPARE(lost->marker.value_or(""), QStringLiteral("Verbindung weg"));
        QVERIFY(lost->t.has_value());
        QCOMPARE(w.connect_btn->text(), QStringLiteral("Verbinden"));
        // The label shows the bare reason: the event's text with the prefix "Verbindung verloren:
        // " cut off by its length.
        QCOMPARE(w.conn_label->text(), lost->text.mid(QStringLiteral("Verbindung verloren: ").size()));
    }

    // Both faces while the cell regulates at 2 A against the simulator: the window shows the
    // regulation and its numbers, and no text is cut: first in the face it opened with (the
    // header's texts grew on connecting, nothing was resized), then after each switch. A
    // layout settles on the event loop's next turn, so the check is retried for a moment.
    // (The pictures are scripts/screenshots'.)
    void regulating_window_shows_it_whole() {
        SimProcess sim({"--pty"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        WindowFixture f;
        MainWindow& w = f.open(sim.pty(), 1, 0.04, true);
        w.resize(1240, 840);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.connect_now();
        QTRY_VERIFY_WITH_TIMEOUT(w.rec.size() >= 5, 10000);
        // Setpoints are in tenths of an ampere: 20 is the 2.0 A that the banner's line has to show
        // below.
        QVERIFY(sim.ok("set setpoint 20"));
        QTRY_COMPARE_WITH_TIMEOUT(w.state->state().word, QStringLiteral("Regelung"), 20000);
        QStringList cut;
        // The window opened in expert mode, so the first round switches nothing and checks the
        // layout as connecting left it. The second goes to the simple face and the third back
        // again.
        for (bool expert : {true, false, true}) {
            if (expert != w.expert()) w.set_expert(expert);
            // Redraws now instead of waiting for the next periodic update, so that the texts
            // measured belong to the current face.
            w._update_plots();
            QTRY_VERIFY2_WITH_TIMEOUT((cut = testing::cut_texts(&w)).isEmpty(),
                                      qPrintable(cut.join(QLatin1Char('\n'))), 2000);
            QVERIFY(w.state->sub_label()->text().startsWith(QStringLiteral("Die Zelle läuft mit 2.0 A")));
        }
        QVERIFY(sim.ok("set setpoint 0"));
        w.close();
    }

    // The toolkit's own dialogs speak German whatever the locale.
    void toolkit_dialogs_speak_german() {
        QTranslator german;
        QVERIFY(load_toolkit_german(german));
        QCoreApplication::installTranslator(&german);
        // The box takes its button texts when it is built, so it has to come after the translator
        // is installed.
        QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        const QString cancel = box.button(QDialogButtonBox::Cancel)->text();
        // Removed before the comparison, which leaves the function on failure; the text is already
        // copied, and the tests that follow run without the translation.
        QCoreApplication::removeTranslator(&german);
        // Button texts may carry an ampersand marking the shortcut letter, as in "&Abbrechen"; it
        // is dropped so that its place does not matter.
        QCOMPARE(QString(cancel).remove(QLatin1Char('&')), QStringLiteral("Abbrechen"));
    }

    void closing_while_connected() {
        SimProcess sim({"--pty"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        WindowFixture f;
        MainWindow& w = f.open(sim.pty());
        w.show();
        w.connect_now();
        QTRY_VERIFY_WITH_TIMEOUT(w.rec.size() >= 2, 10000);
        // close() must accept although polling is running, and the client must be gone when it
        // returns; a poll still alive after that could deliver into a closing window.
        QVERIFY(w.close());
        QVERIFY(!w.client);
    }
};

// Supplies main() with a QApplication, which widgets need. The moc file is included below because
// the Q_OBJECT class is declared in this source and not in a header.
QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
