// The operator's commands against the simulated board, offscreen: the questions before the
// cell is energized, markers, the step watch, refused writes, readdressing and the EEPROM.
#include "link/client.h"
#include "link/registers.h"
#include "look/widgets.h"
#include "operation/panel.h"
#include "operation/params.h"
#include "support/sim_process.h"
#include "view/paper.h"
#include "view/plots.h"
#include "window_fixture.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

#include <algorithm>

using namespace kelvra;
using kelvra::testing::answer_dialog;
using kelvra::testing::click_button;
using kelvra::testing::SimProcess;
using kelvra::testing::WindowFixture;

namespace {

// What a question box showed the operator.
struct Asked {
    // Stays false when no box came up, and also when the dialog was not a message box; the other
    // members are empty then.
    bool seen = false;
    QString title;
    QString text;
    // In the order QMessageBox returns them, which can depend on the platform's style, so the
    // tests check the count and the contents but not the order.
    QStringList buttons;
};

// Answers the next question box with the button labelled `answer` (or Escape when empty)
// and records what it showed.
void answer_question(Asked& asked, const QString& answer) {
    // Call this before the click that opens the box: the click returns once the box has been
    // answered. The callback runs later than this function, so `answer` is copied into it, while
    // `asked` is a reference and has to outlive the dialog.
    answer_dialog([&asked, answer](QWidget* d) {
        auto* box = qobject_cast<QMessageBox*>(d);
        // Some other dialog is closed rather than left open, where it would hold up the click that
        // opened it. `seen` stays false, and the test fails on that.
        if (!box) {
            d->close();
            return;
        }
        // Everything is read before the answer is given, because the answer closes the box.
        asked.seen = true;
        asked.title = box->windowTitle();
        asked.text = box->text();
        for (QAbstractButton* b : box->buttons())
            asked.buttons << b->text();
        if (answer.isEmpty())
            QTest::keyClick(box, Qt::Key_Escape);
        else
            click_button(box, answer);
    });
}

// A window connected to a simulator over a pseudo-terminal, with samples flowing.
struct Bench {
    // Declared before the window and therefore destroyed after it, so the simulator is still there
    // while the window shuts down.
    SimProcess sim;
    WindowFixture f;
    // Belongs to the fixture. Null until start() has the simulator running, which the destructor
    // relies on.
    MainWindow* w = nullptr;

    // Further arguments follow --pty, for example {"--knee", "12"} for a cell the supply cannot
    // bring to its knee.
    explicit Bench(QStringList args = {}) : sim(QStringList{"--pty"} + args) {}

    // Gives true once three samples are recorded, so a test begins with a link that answers and
    // not merely with an open port. It can fail in two ways: the simulator does not start, which
    // leaves `w` null, or the samples do not come within 10 s.
    bool start() {
        if (!sim.start()) return false;
        w = &f.open(sim.pty(), 1, 0.04, true);
        w->connect_now();
        return QTest::qWaitFor([this] { return w->rec.size() >= 3; }, 10000);
    }
    // Waits a few poll cycles so that a queued write would have reached the board.
    void settle() {
        // Waits for five more samples or 5 s, whichever comes first, and drops the result. The
        // tests use it mostly where nothing is supposed to happen: an absent write gives no
        // condition to wait for, so the register is read after a write would have had its time.
        const qsizetype n = w->rec.size();
        (void)QTest::qWaitFor([&] { return w->rec.size() >= n + 5; }, 5000);
    }
    // Empty without any marker, so a comparison with a label fails cleanly where back() on an
    // empty container would be undefined.
    QString last_marker() const {
        const auto& markers = w->plots->markers();
        return markers.empty() ? QString() : markers.back().label->plain_text();
    }
    ~Bench() {
        // Takes the current off the simulated cell. This runs after a failed check too, since
        // QVERIFY and QCOMPARE leave the slot by a plain return. It is skipped when start() got no
        // simulator going or the connection is already gone.
        if (w && w->client) sim.ok(QStringLiteral("set setpoint 0"));
    }
};

// The field marks a refused value through a dynamic property of its spin box; unset, it reads as
// false. An unknown name gives a null field and false as well.
bool field_shows_error(ControlPanel* panel, const QString& name) {
    ParamField* field = panel->fields.value(name);
    return field && field->spin()->property("error").toBool();
}

} // namespace

// Each test builds its own simulator, window or both, so no setpoint, marker or event carries over
// from one to the next. Commands enter through the panel's buttons and signals. Their effect is
// read back from the simulator's registers, the window's events and the plot's markers. Writes and
// their answers travel through the event loop, so effects on the board are waited for, while
// warnings raised inside the program are checked right after the click.
class TestCommands : public QObject {
    Q_OBJECT
private slots:
    // QTest runs this once, ahead of the tests. The environment is set before any window exists,
    // and a token configured on the machine is kept out of the run.
    void initTestCase() {
        qunsetenv("TUNLOK_TOKEN");
        qputenv("TUNLOK_TOKEN_FILE", QByteArray("/nonexistent/kelvra-test-token"));
    }

    // "Start" asks before the cell is energized, naming the direction the panel shows.
    void start_asks_before_energizing_data() {
        QTest::addColumn<double>("amps");
        QTest::addColumn<int>("direction");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("asks");
        // The register counts tenths of an ampere: 2.5 A is written as 25. The cancelled rows
        // expect 0, the setpoint the simulator starts with.
        QTest::addColumn<int>("written");
        // This row and the next lie on either side of the limit for asking: one step of the
        // register, 0.1 A, passes without a question and two steps raise it.
        QTest::newRow("0.1 A, no question") << 0.1 << 0 << "" << false << 1;
        QTest::newRow("0.2 A asks, direction A") << 0.2 << 0 << "Starten" << true << 2;
        QTest::newRow("2.5 A asks, direction B") << 2.5 << 1 << "Starten" << true << 25;
        QTest::newRow("Escape writes nothing") << 2.0 << 0 << "" << true << 0;
        QTest::newRow("Abbrechen writes nothing") << 2.0 << 1 << "Abbrechen" << true << 0;
    }
    void start_asks_before_energizing() {
        QFETCH(double, amps);
        QFETCH(int, direction);
        QFETCH(QString, answer);
        QFETCH(bool, asks);
        QFETCH(int, written);
        Bench b;
        QVERIFY2(b.start(), qPrintable(b.sim.error()));
        // The direction is changed on the board, and the panel has to have read it back before the
        // click, because the question names what the panel shows. Without the wait the text could
        // still say A.
        if (direction) {
            QVERIFY(b.sim.ok(QStringLiteral("set direction 1")));
            QTRY_COMPARE_WITH_TIMEOUT(b.w->panel->direction_shown(), 1, 5000);
        }
        // Counted after the setup, so events posted while connecting do not matter.
        const qsizetype events = b.f.events().size();
        b.w->panel->sp_spin->setValue(amps);
        Asked asked;
        // Prepared before the click, which runs the box to its end; `seen` is therefore final on
        // the line after it.
        if (asks) answer_question(asked, answer);
        b.w->panel->apply_btn->click();
        QCOMPARE(asked.seen, asks);
        if (asks) {
            QCOMPARE(asked.title, QStringLiteral("Zelle starten?"));
            QCOMPARE(asked.text, QString::asprintf("Die Zelle wird mit %.1f A betrieben (Richtung %s).", amps,
                                                   direction ? "B" : "A"));
            QCOMPARE(asked.buttons.size(), 2);
            QVERIFY(asked.buttons.contains("Starten"));
            QVERIFY(asked.buttons.contains("Abbrechen"));
        }
        // Needed above all for the cancelled rows: a setpoint of 0 right after the click would
        // prove nothing, as a write might still be on its way.
        b.settle();
        QCOMPARE(b.sim.get("setpoint"), written);
        QCOMPARE(b.f.events().size(), events); // neither a write nor a cancel posts an event
        QVERIFY(b.w->plots->markers().empty()); // "Start" leaves no marker
    }

    void stop_leaves_its_marker() {
        Bench b;
        QVERIFY2(b.start(), qPrintable(b.sim.error()));
        // The current is set on the board directly, 20 for 2.0 A, so no question and no step come
        // into this test.
        QVERIFY(b.sim.ok(QStringLiteral("set setpoint 20")));
        b.settle();
        // The value exists because start() has waited for samples.
        const double newest = *b.w->rec.last(CH_T);
        b.w->panel->stop_btn->click(); // never asked about
        QCOMPARE(b.last_marker(), QStringLiteral("Stopp"));
        // The marker belongs at the moment of the click, so it may not lie before the newest
        // sample taken ahead of it.
        QVERIFY(b.w->plots->markers().back().line->point1->coords().x() >= newest);
        QTRY_COMPARE_WITH_TIMEOUT(b.sim.get("setpoint"), 0, 5000);
        // Going to zero with "Stopp" is not a step to be judged.
        QVERIFY(!b.w->watching_step());
    }

    // A step on a cell that follows is reported as settled; on a cell whose knee the
    // supply cannot reach, as not settled once the watch times out.
    void step_is_judged_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("level");
        // The texts stop short of the measured time, which differs from run to run.
        QTest::addColumn<QString>("prefix");
        QTest::newRow("settles") << QStringList{} << int(Level::INFO)
                                 << QStringLiteral("Sprung auf 2.0 A: eingeschwungen nach ");
        QTest::newRow("knee out of reach") << QStringList{"--knee", "12"} << int(Level::WARN)
                                           << QStringLiteral("Sprung auf 2.0 A: nach ");
    }
    void step_is_judged() {
        QFETCH(QStringList, args);
        QFETCH(int, level);
        QFETCH(QString, prefix);
        Bench b(args);
        QVERIFY2(b.start(), qPrintable(b.sim.error()));
        b.w->panel->jump_spin->setValue(2.0);
        Asked asked;
        answer_question(asked, QStringLiteral("Starten"));
        b.w->panel->jump_btn->click();
        QVERIFY(asked.seen);
        // The marker and the watch are in place as soon as the click returns; just the verdict has
        // to be waited for.
        QCOMPARE(b.last_marker(), QStringLiteral("Sprung 2.0 A"));
        QVERIFY(b.w->watching_step());
        // The watch ends by itself, on settling or on its own timeout, and the verdict is the last
        // event by then. The 20 s have to be longer than that timeout.
        QTRY_VERIFY_WITH_TIMEOUT(!b.w->watching_step(), 20000);
        const Event* judged = b.f.last_event();
        QVERIFY(judged);
        QVERIFY2(judged->text.startsWith(prefix), qPrintable(judged->text));
        QCOMPARE(int(judged->level), level);
        // The prefix of this row ends in "nach ", ahead of the verdict, so the verdict is looked
        // for separately.
        if (level == int(Level::WARN)) QVERIFY(judged->text.contains("nicht eingeschwungen"));
    }

    void second_step_replaces_the_first() {
        Bench b;
        QVERIFY2(b.start(), qPrintable(b.sim.error()));
        Asked first, second;
        b.w->panel->jump_spin->setValue(2.0);
        answer_question(first, QStringLiteral("Starten"));
        b.w->panel->jump_btn->click();
        // Lets the first step reach the board but is short enough that its watch is still open
        // when the second begins. Had it settled by then, a report on 2.0 A would fail the loop
        // below.
        b.settle();
        b.w->panel->jump_spin->setValue(3.0);
        answer_question(second, QStringLiteral("Starten"));
        b.w->panel->jump_btn->click();
        QVERIFY(first.seen && second.seen);
        QTRY_VERIFY_WITH_TIMEOUT(!b.w->watching_step(), 20000);
        // Exactly one report is expected: none would mean that the second step lost its watch
        // along with the first, two that it was judged twice.
        int reported = 0;
        for (const QString& text : b.f.texts()) {
            QVERIFY2(!text.startsWith("Sprung auf 2.0 A"), qPrintable(text));
            if (text.startsWith("Sprung auf 3.0 A: ")) ++reported;
        }
        QCOMPARE(reported, 1);
    }

    void step_before_any_sample_only_writes() {
        Bench b;
        QVERIFY2(b.start(), qPrintable(b.sim.error()));
        b.w->_clear_plot(); // an empty recording: no time to mark
        // From clearing to the click the event loop must not run. A wait in between would let new
        // samples in, and with them a time to mark.
        QCOMPARE(b.w->rec.size(), 0);
        b.w->panel->jump_spin->setValue(0.1); // below the on threshold: no question, no event loop
        b.w->panel->jump_btn->click();
        QVERIFY(b.w->plots->markers().empty());
        QVERIFY(!b.w->watching_step());
        // The setpoint itself still goes out, 0.1 A as 1; just the marker and the watch are left
        // out.
        QTRY_COMPARE_WITH_TIMEOUT(b.sim.get("setpoint"), 1, 5000);
    }

    // A write refused by the board carries the link layer's message; a value that no
    // register word can carry never leaves the program.
    void refused_write_names_the_register() {
        Bench b;
        QVERIFY2(b.start(), qPrintable(b.sim.error()));
        // The signal carries the register's value, so 130 means 13.0 A. That is far above the
        // limit for asking, and the question has to be confirmed before the board gets to refuse
        // anything.
        Asked asked;
        answer_question(asked, QStringLiteral("Starten"));
        emit b.w->panel->setpoint_requested(130, QString()); // the board refuses more than 12 A
        QTRY_VERIFY_WITH_TIMEOUT(b.f.posted_starting("Schreiben von setpoint abgelehnt: "), 5000);
        QCOMPARE(b.f.last_event()->level, Level::WARN);
        QVERIFY2(b.f.last_event()->text.contains("exception"), qPrintable(b.f.last_event()->text));

        // A register word holds at most 65535. The refusal comes from the program itself, so its
        // event is there as soon as the signal returns and is compared without a wait.
        emit b.w->panel->write_requested(regs::ramp, 70000);
        QCOMPARE(b.f.last_event()->text,
                 QStringLiteral("Schreiben von Rampe abgelehnt: Wert 70000 liegt außerhalb des Registers"));
        QVERIFY(field_shows_error(b.w->panel, "ramp"));
        b.settle();
        // 70000 cut to 16 bits is 4464. That value on the board would mean the number had been
        // truncated and sent instead of refused.
        QVERIFY(b.sim.get("ramp") != (70000 & 0xFFFF));
    }

    void write_done_shows_in_the_status_bar() {
        Bench b;
        QVERIFY2(b.start(), qPrintable(b.sim.error()));
        // Records every message from before the write on, since a message may already have been
        // replaced when the test looks.
        QSignalSpy shown(b.w->statusBar(), &QStatusBar::messageChanged);
        emit b.w->panel->write_requested(regs::tune_ki, 77);
        // The value the field holds from the board may be empty; that counts as 0 here and keeps
        // the wait going until 77 is read back.
        QTRY_COMPARE_WITH_TIMEOUT(b.w->panel->fields.value("tune_ki")->fw_raw().value_or(0), 77, 5000);
        QCOMPARE(b.sim.get("tune_ki"), 77);
        // The confirmed write is named in the status bar with its label and value.
        const QString expected = param_label(QStringLiteral("tune_ki")) + QStringLiteral(" = 77");
        // Guards the expected text: with an empty label it would shrink to " = 77" and no longer
        // show that the parameter is named.
        QVERIFY(!param_label(QStringLiteral("tune_ki")).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(shown.cbegin(), shown.cend(),
                                             [&](const QList<QVariant>& m) {
                                                 // messageChanged has the text as its single
                                                 // argument. Comparing the start leaves room for
                                                 // anything after the value.
                                                 return m.value(0).toString().startsWith(expected);
                                             }),
                                 5000);
    }

    void readdressing_follows_the_board() {
        Bench b;
        QVERIFY2(b.start(), qPrintable(b.sim.error()));
        // The write is sent to the old address, and the board answers under the new one
        // afterwards. The window has to switch its own address along, or polling would stop.
        emit b.w->panel->write_requested(regs::slave_addr, 5);
        QTRY_COMPARE_WITH_TIMEOUT(b.w->slave_spin->value(), 5, 5000);
        // Read without a further wait: the connection text and the event have to be up to date by
        // the time the address box shows 5.
        QCOMPARE(b.w->conn_label->text(), QStringLiteral("Verbunden: %1, Adresse 5").arg(b.sim.pty()));
        QVERIFY(b.f.posted(QStringLiteral("Die Platine antwortet jetzt unter Adresse 5. „Auf der Platine "
                                          "speichern“, damit das einen Neustart überlebt.")));
        const qsizetype n = b.w->rec.size();
        QTRY_VERIFY_WITH_TIMEOUT(b.w->rec.size() > n + 3, 5000); // polling goes on at the new address
        QVERIFY(b.w->client);
    }

    void store_to_board_data() {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("text");
        QTest::newRow("stored") << false << int(Level::INFO)
                                << QStringLiteral("Parameter im EEPROM der Platine gespeichert.");
        QTest::newRow("failed") << true << int(Level::FAULT)
                                << QStringLiteral(
                                       "EEPROM: Fehler beim Speichern. Die Platine läuft mit den Werten im RAM weiter.");
    }
    void store_to_board() {
        QFETCH(bool, fails);
        QFETCH(int, level);
        QFETCH(QString, text);
        Bench b;
        QVERIFY2(b.start(), qPrintable(b.sim.error()));
        // Arms the failure before the click, so that the store runs into it.
        if (fails) QVERIFY(b.sim.ok("storefail on"));
        b.w->panel->save_btn->click(); // never asked about
        // While the board is storing, the button says so and is disabled, which keeps a second
        // store from being started on top of the first.
        QTRY_COMPARE_WITH_TIMEOUT(b.w->panel->save_btn->text(), QStringLiteral("Speichert…"), 5000);
        QVERIFY(!b.w->panel->save_btn->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(b.f.posted(text), 5000);
        QCOMPARE(int(b.f.last_event()->level), level);
        // The button must be usable again by the time the result is posted, after a failed store
        // as well, so that the operator can try once more.
        QCOMPARE(b.w->panel->save_btn->text(), QStringLiteral("Auf der Platine speichern"));
        QVERIFY(b.w->panel->save_btn->isEnabled());
    }

    void defaults_after_asking_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("reset");
        QTest::newRow("Zurücksetzen") << QStringLiteral("Zurücksetzen") << true;
        QTest::newRow("Abbrechen") << QStringLiteral("Abbrechen") << false;
    }
    void defaults_after_asking() {
        QFETCH(QString, answer);
        QFETCH(bool, reset);
        Bench b;
        QVERIFY2(b.start(), qPrintable(b.sim.error()));
        ParamField* ki = b.w->panel->fields.value("tune_ki");
        // The default is read from the running simulator rather than written into the test, so it
        // stays right when the firmware's default changes. The first reading may not have arrived
        // yet, hence the wait.
        QTRY_VERIFY_WITH_TIMEOUT(ki->fw_raw().has_value(), 5000);
        const int firmware_default = *ki->fw_raw();
        // Moves the value away from the default first. Without the offset the row that resets
        // would pass even if nothing had been reset.
        emit b.w->panel->write_requested(regs::tune_ki, firmware_default + 23);
        QTRY_COMPARE_WITH_TIMEOUT(ki->fw_raw().value_or(0), firmware_default + 23, 5000);
        const qsizetype events = b.f.events().size();

        Asked asked;
        answer_question(asked, answer);
        b.w->panel->defaults_btn->click();
        QVERIFY(asked.seen);
        QCOMPARE(asked.title, QStringLiteral("Standardwerte laden"));
        QCOMPARE(asked.text, QStringLiteral("Parameter auf die Firmware-Standardwerte zurücksetzen?\nDas EEPROM "
                                            "behält die gespeicherten Werte, bis erneut gespeichert wird."));
        QCOMPARE(asked.buttons.size(), 2);
        if (reset) {
            QTRY_COMPARE_WITH_TIMEOUT(ki->fw_raw().value_or(0), firmware_default, 5000);
            // The spin box has to follow as well, not just the value read from the board.
            QCOMPARE(ki->value(), double(firmware_default));
        } else {
            // After a cancel the changed value stays on the board, and no event is posted.
            b.settle();
            QCOMPARE(b.sim.get("tune_ki"), firmware_default + 23);
            QCOMPARE(b.f.events().size(), events);
        }
    }

    // The connection ends while the operator's question is open: the confirmed command
    // finds no board and says so, as any command without a connection does.
    void confirmed_after_the_connection_dropped_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("confirm");
        QTest::newRow("Start") << "start"
                               << "Starten";
        QTest::newRow("Sprungantwort") << "step"
                                       << "Starten";
        QTest::newRow("defaults") << "defaults"
                                  << "Zurücksetzen";
    }
    void confirmed_after_the_connection_dropped() {
        QFETCH(QString, command);
        QFETCH(QString, confirm);
        Bench b;
        QVERIFY2(b.start(), qPrintable(b.sim.error()));
        MainWindow* w = b.w;
        bool asked = false;
        bool dropped = false;
        // Runs inside the question's own event loop, during one of the clicks below. The flags it
        // refers to are still alive then, and they are final when the click returns.
        answer_dialog([&](QWidget* d) {
            auto* box = qobject_cast<QMessageBox*>(d);
            if (!box) {
                d->close();
                return;
            }
            asked = true;
            // The board goes away while the question waits for the operator.
            b.sim.stop();
            // Holds the question open until the window has noticed the loss. Confirming earlier
            // could send the command to a client that still looks connected. If the loss goes
            // unnoticed for 10 s, `dropped` stays false and the test fails on it.
            dropped = QTest::qWaitFor([&] { return !w->client; }, 10000);
            click_button(box, confirm);
        });
        // 3.0 A is above the limit for asking, so both "start" and "step" raise their question;
        // "defaults" asks regardless of the current.
        w->panel->sp_spin->setValue(3.0);
        w->panel->jump_spin->setValue(3.0);
        if (command == "start")
            w->panel->apply_btn->click();
        else if (command == "step")
            w->panel->jump_btn->click();
        else if (command == "defaults")
            w->panel->defaults_btn->click();
        // Without these two checks the warning below could come from a click that met no question,
        // or from a connection lost at another moment.
        QVERIFY(asked);
        QVERIFY(dropped);
        QCOMPARE(b.f.last_event()->level, Level::WARN);
        QCOMPARE(b.f.last_event()->text, QStringLiteral("Keine Verbindung zum Prüfstand — erst verbinden."));
        QCOMPARE(b.f.last_event()->action.value_or(""), QStringLiteral("connect"));
        QCOMPARE(b.last_marker(),
                 QStringLiteral("Verbindung weg")); // no step marker for a write that never left
    }

    // Without a connection every command warns with the way to connect; a field flashes.
    void commands_need_a_connection_data() {
        QTest::addColumn<QString>("command");
        // The parameter whose field has to show the error; empty for commands that do not come
        // from a field.
        QTest::addColumn<QString>("field");
        QTest::newRow("Start") << "start" << "";
        QTest::newRow("Stopp") << "stop" << "";
        QTest::newRow("Sprungantwort") << "step" << "";
        QTest::newRow("parameter") << "field" << "tune_ki";
        QTest::newRow("direction") << "direction" << "";
        QTest::newRow("store") << "store" << "";
        QTest::newRow("defaults") << "defaults" << "";
    }
    void commands_need_a_connection() {
        QFETCH(QString, command);
        QFETCH(QString, field);
        WindowFixture f;
        MainWindow& w = f.open(QStringLiteral("/dev/ttyUSB0"), 1, 0.04, true);
        ControlPanel* panel = w.panel;
        Asked asked;
        // No question is expected. Should one come up all the same, Escape closes it and `seen`
        // reports it, where an unanswered box would hold up the click.
        answer_question(asked, QString());
        // Large enough that both currents would raise a question on a connected bench, so its
        // absence is down to the missing connection.
        panel->sp_spin->setValue(3.0);
        panel->jump_spin->setValue(3.0);
        if (command == "start") panel->apply_btn->click();
        else if (command == "stop") panel->stop_btn->click();
        else if (command == "step") panel->jump_btn->click();
        else if (command == "field") emit panel->write_requested(regs::tune_ki, 60);
        else if (command == "direction") emit panel->direction_requested(1);
        else if (command == "store") panel->save_btn->click();
        else if (command == "defaults") panel->defaults_btn->click();
        // Gives a late dialog or a second event time to appear before they are counted.
        QTest::qWait(100);
        QVERIFY(!asked.seen); // no question without a board to act on
        QCOMPARE(f.events().size(), 1);
        QCOMPARE(f.last_event()->level, Level::WARN);
        QCOMPARE(f.last_event()->text, QStringLiteral("Keine Verbindung zum Prüfstand — erst verbinden."));
        QCOMPARE(f.last_event()->action.value_or(""), QStringLiteral("connect"));
        if (!field.isEmpty()) QVERIFY(field_shows_error(panel, field));
        QVERIFY(w.plots->markers().empty());
    }

    void adjusted_setpoint_without_connection_is_dropped() {
        WindowFixture f;
        MainWindow& w = f.open(QStringLiteral("/dev/ttyUSB0"));
        // The panel takes the cell for running although there is no client. Even so the adjustment
        // passes without an event, unlike the commands above, each of which posts its warning.
        w.panel->set_running(true);
        emit w.panel->setpoint_adjusted(30);
        QVERIFY(f.events().isEmpty());
    }

    // The connect action of the no-connection warning starts a connection.
    void connect_action_connects() {
        // Uses the simulator and the window directly, because Bench would connect by itself and
        // leave nothing for the action to do.
        SimProcess sim({"--pty"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        WindowFixture f;
        MainWindow& w = f.open(sim.pty());
        // Raises the warning with a command that asks no question, so no dialog has to be answered
        // here.
        w.panel->save_btn->click();
        QCOMPARE(w.notices->action_button()->text(), QStringLiteral("Verbinden"));
        w.notices->action_button()->click();
        // Recorded samples show that the action led to a working link and not just to an attempt.
        QTRY_VERIFY_WITH_TIMEOUT(w.rec.size() >= 2, 10000);
        QVERIFY(w.client);
    }
};

// The window and its dialogs are widgets and need a full QApplication, unlike the command line
// tests.
QTEST_MAIN(TestCommands)
#include "test_commands.moc"
