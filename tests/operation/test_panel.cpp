/*
 * Operates the ControlPanel from both sides: typing, clicking and dragging as the operator, and
 * readbacks, store status and refusals as the board. The checks then compare the widgets with each
 * other and count the emitted signals. Slider, percent box, amps box and label describe one
 * current, tied together by the full scale, which is 6 A unless a test sets another. Currents
 * travel as raw tenths, so 3.0 A is 30. Each test builds a fresh Host, so nothing carries over
 * between tests or table rows.
 */
#include "look/theme.h"
#include "operation/panel.h"
#include "support/fit_check.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <set>

using namespace kelvra;

namespace {

// The panel inside a window carrying the application style sheet, as in the main window.
struct Host {
    // The window is the panel's parent and deletes it, so the panel pointer is valid for as long
    // as the Host lives.
    QWidget window;
    ControlPanel* panel;
    // Expert mode is the default because the amps, step and full scale inputs are hidden in simple
    // mode, and tests that click there need them visible.
    explicit Host(bool expert = true) {
        window.setStyleSheet(QSS());
        auto* layout = new QVBoxLayout(&window);
        panel = new ControlPanel(&window);
        panel->set_expert(expert);
        layout->addWidget(panel);
        window.resize(380, 900);
    }
    // Needed where a test depends on real keyboard focus. Tests that set values or call click
    // directly work on a window that was never shown.
    void show_active() {
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }
};

// A finished edit of a spin box, as the operator does it: type, then Enter.
void type_into(QAbstractSpinBox* spin, const QString& text) {
    // The keys are sent straight to the spin box, so this also works in a hidden window, as
    // amps_give_percent uses it. Selecting everything first makes the text replace the old value.
    spin->setFocus();
    spin->selectAll();
    QTest::keyClicks(spin, text);
    // Return ends the edit. Without it the typed text would stay an open input and the panel would
    // not see a finished value.
    QTest::keyClick(spin, Qt::Key_Return);
}

} // namespace

class TestPanel : public QObject {
    Q_OBJECT
private slots:
    void percent_gives_amps_data() {
        QTest::addColumn<double>("full_scale");
        QTest::addColumn<int>("percent");
        QTest::addColumn<double>("amps");
        QTest::addColumn<int>("raw");
        QTest::newRow("50 % of 6 A") << 6.0 << 50 << 3.0 << 30;
        QTest::newRow("100 % of 6 A") << 6.0 << 100 << 6.0 << 60;
        QTest::newRow("0 %") << 6.0 << 0 << 0.0 << 0;
        QTest::newRow("33 % of 12 A") << 12.0 << 33 << 4.0 << 40; // 3.96 rounded to 1 decimal
        QTest::newRow("7 % of 2.5 A") << 2.5 << 7 << 0.2 << 2;    // 0.175
    }
    void percent_gives_amps() {
        QFETCH(double, full_scale);
        QFETCH(int, percent);
        QFETCH(double, amps);
        QFETCH(int, raw);
        Host host;
        ControlPanel& p = *host.panel;
        // The scale has to be set before the slider moves. The other way round, 33 % of the
        // default 6 A would give 2.0 A, and raising the scale to 12 A would keep those 2.0 A
        // instead of the expected 4.0 A.
        p.set_full_scale(full_scale);
        QSignalSpy requested(&p, &ControlPanel::setpoint_requested);
        p.sp_slider->setValue(percent);
        QCOMPARE(p.pct_spin->value(), percent);
        QCOMPARE(p.sp_spin->value(), amps);
        QCOMPARE(p.sp_label->text(), QString::asprintf("= %.1f A", amps));
        // A call to click needs no visible button, so the window stays hidden here. Start sends
        // the amps as shown, after rounding: 3.96 A has become 4.0 A and goes out as 40.
        p.apply_btn->click();
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested.first().at(0).toInt(), raw);
        QCOMPARE(requested.first().at(1).toString(), QString());
    }

    void amps_give_percent_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("percent");
        QTest::newRow("1.0 A is 17 % (16.67)") << "1.0" << 17;
        QTest::newRow("3.0 A is 50 %") << "3.0" << 50;
        QTest::newRow("0.3 A is 5 %") << "0.3" << 5;
        // 1.5 of 6 A is 25 %.
        QTest::newRow("decimal comma") << "1,5" << 25;
    }
    void amps_give_percent() {
        QFETCH(QString, typed);
        QFETCH(int, percent);
        Host host;
        ControlPanel& p = *host.panel;
        type_into(p.sp_spin, typed);
        QCOMPARE(p.pct_spin->value(), percent);
        QCOMPARE(p.sp_slider->value(), percent);
        // The label repeats the amps box, so it is compared with the box and not with a current
        // worked out from the rounded percent.
        QCOMPARE(p.sp_label->text(), QString::asprintf("= %.1f A", p.sp_spin->value()));
    }

    void typed_percent_moves_slider_and_amps() {
        Host host;
        ControlPanel& p = *host.panel;
        type_into(p.pct_spin, QStringLiteral("25"));
        QCOMPARE(p.sp_slider->value(), 25);
        // 25 % of the default 6 A.
        QCOMPARE(p.sp_spin->value(), 1.5);
    }

    void lower_full_scale_clamps_amps_and_sends_nothing_data() {
        QTest::addColumn<bool>("by_operator");
        QTest::newRow("set by the window") << false;
        QTest::newRow("changed by the operator") << true;
    }
    void lower_full_scale_clamps_amps_and_sends_nothing() {
        QFETCH(bool, by_operator);
        Host host;
        ControlPanel& p = *host.panel;
        p.sp_spin->setValue(3.0);
        QCOMPARE(p.pct_spin->value(), 50);
        // While running, a finished edit of the current is sent at once. With this switched on,
        // the zero counts below show that a clamped current is held back, not that the panel was
        // idle.
        p.set_running(true);
        QSignalSpy requested(&p, &ControlPanel::setpoint_requested);
        QSignalSpy adjusted(&p, &ControlPanel::setpoint_adjusted);
        QSignalSpy scale_changed(&p, &ControlPanel::full_scale_changed);
        if (by_operator)
            type_into(p.scale_spin, QStringLiteral("2.0"));
        else
            p.set_full_scale(2.0);
        QCOMPARE(p.full_scale(), 2.0);
        // 3.0 A no longer fits under the new end of 2.0 A, so it drops to 2.0 A, which is 100 % of
        // the new scale.
        QCOMPARE(p.sp_spin->value(), 2.0);
        QCOMPARE(p.sp_spin->maximum(), 2.0);
        QCOMPARE(p.pct_spin->value(), 100);
        QCOMPARE(p.sp_slider->value(), 100);
        QCOMPARE(requested.size(), 0);
        QCOMPARE(adjusted.size(), 0);
        // A change by the operator is reported once. A call of set_full_scale is not echoed to the
        // caller.
        QCOMPARE(scale_changed.size(), by_operator ? 1 : 0);
        if (by_operator) QCOMPARE(scale_changed.first().first().toDouble(), 2.0);
    }

    void raising_full_scale_keeps_amps() {
        Host host;
        ControlPanel& p = *host.panel;
        p.sp_spin->setValue(3.0);
        // The current leads and the percent follows: 3.0 of 12 A is 25 %. If the 50 % were kept
        // instead, the setpoint would jump to 6.0 A.
        p.set_full_scale(12.0);
        QCOMPARE(p.sp_spin->value(), 3.0);
        QCOMPARE(p.pct_spin->value(), 25);
        QCOMPARE(p.sp_label->text(), QStringLiteral("= 3.0 A"));
    }

    void full_scale_is_clamped_data() {
        QTest::addColumn<double>("asked");
        QTest::addColumn<double>("stored");
        QTest::newRow("20 A") << 20.0 << 12.0;
        QTest::newRow("0.1 A") << 0.1 << 0.5;
        // The lower limit of 0.5 A also catches negative values, which keeps the full scale a
        // usable divisor for the percent.
        QTest::newRow("negative") << -3.0 << 0.5;
        QTest::newRow("in range") << 4.5 << 4.5;
        QTest::newRow("shown with one decimal") << 2.26 << 2.3;
    }
    void full_scale_is_clamped() {
        QFETCH(double, asked);
        QFETCH(double, stored);
        Host host;
        ControlPanel& p = *host.panel;
        QSignalSpy scale_changed(&p, &ControlPanel::full_scale_changed);
        p.set_full_scale(asked);
        QCOMPARE(p.full_scale(), stored);
        // The stored scale and the box agree, so 2.26 is kept as the 2.3 the operator sees and no
        // hidden digits enter the percent.
        QCOMPARE(p.scale_spin->value(), stored);
        QCOMPARE(scale_changed.size(), 0);
    }

    void full_scale_that_is_not_a_number_changes_nothing() {
        Host host;
        ControlPanel& p = *host.panel;
        // NaN compares false with every number, so a plain range clamp could let it through and
        // spoil the percent and the amps.
        p.set_full_scale(qQNaN());
        // Infinity is refused as well; it may not end up as the upper limit of 12 A.
        p.set_full_scale(qInf());
        QCOMPARE(p.full_scale(), ControlPanel::DEFAULT_FULL_SCALE);
    }

    void slider_release_is_a_command_only_while_running_data() {
        QTest::addColumn<bool>("running");
        QTest::newRow("cell off") << false;
        QTest::newRow("cell running") << true;
    }
    void slider_release_is_a_command_only_while_running() {
        QFETCH(bool, running);
        Host host;
        ControlPanel& p = *host.panel;
        // The running state is set before the drag, since it decides whether the release sends a
        // command.
        p.set_running(running);
        QSignalSpy adjusted(&p, &ControlPanel::setpoint_adjusted);
        QSignalSpy requested(&p, &ControlPanel::setpoint_requested);
        // A drag: the handle goes down, moves through several values, comes up.
        p.sp_slider->setSliderDown(true);
        // Several positions are passed, so a panel that sent a command per movement would show up
        // in the count below.
        for (int v : {10, 20, 30, 40})
            p.sp_slider->setSliderPosition(v);
        QCOMPARE(adjusted.size(), 0);
        // Lifting the handle is the moment that counts: 40 % of 6 A is 2.4 A, sent once as raw 24.
        p.sp_slider->setSliderDown(false);
        QCOMPARE(p.sp_spin->value(), 2.4);
        QCOMPARE(adjusted.size(), running ? 1 : 0);
        if (running) QCOMPARE(adjusted.first().first().toInt(), 24);
        QCOMPARE(requested.size(), 0);
    }

    void keyboard_on_slider_sends_nothing() {
        Host host;
        host.show_active();
        ControlPanel& p = *host.panel;
        p.set_running(true);
        QSignalSpy adjusted(&p, &ControlPanel::setpoint_adjusted);
        p.sp_slider->setFocus();
        // Keys move the slider without pressing its handle, so no release follows and nothing is
        // sent, although the cell is running.
        QTest::keyClick(p.sp_slider, Qt::Key_Right);
        QTest::keyClick(p.sp_slider, Qt::Key_PageUp);
        QVERIFY(p.sp_slider->value() > 0);
        // The percent box still follows the slider; it is just the command that is missing.
        QCOMPARE(p.pct_spin->value(), p.sp_slider->value());
        QCOMPARE(adjusted.size(), 0);
    }

    void finished_edit_is_a_command_only_while_running_data() {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("percent_box");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("raw");
        // 40 % of 6 A is 2.4 A, hence raw 24. The "off" rows carry the same raw value because the
        // edit is kept even when it is not sent.
        QTest::newRow("percent, off") << false << true << "40" << 24;
        QTest::newRow("percent, running") << true << true << "40" << 24;
        QTest::newRow("amps, off") << false << false << "1.7" << 17;
        QTest::newRow("amps, running") << true << false << "1.7" << 17;
    }
    void finished_edit_is_a_command_only_while_running() {
        QFETCH(bool, running);
        QFETCH(bool, percent_box);
        QFETCH(QString, typed);
        QFETCH(int, raw);
        Host host;
        host.show_active();
        ControlPanel& p = *host.panel;
        p.set_running(running);
        QSignalSpy adjusted(&p, &ControlPanel::setpoint_adjusted);
        // The two boxes have different types, so one is cast to the common base class to give the
        // conditional expression a single type.
        type_into(percent_box ? static_cast<QAbstractSpinBox*>(p.pct_spin) : p.sp_spin, typed);
        // Exactly one signal is expected while running, so typing may not report each digit and
        // Return may not report twice.
        QCOMPARE(adjusted.size(), running ? 1 : 0);
        if (running) QCOMPARE(adjusted.first().first().toInt(), raw);
        // The value waits for "Start" either way.
        QCOMPARE(regs::setpoint.to_raw(p.sp_spin->value()), raw);
    }

    void commands_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<double>("jump");
        QTest::addColumn<int>("raw");
        QTest::addColumn<QString>("marker");
        // The test puts the slider at 50 %, so Start sends 3.0 A as 30. The step target in the
        // jump column has no influence on it.
        QTest::newRow("Start") << "Start" << 2.0 << 30 << "";
        // Stop sends 0 whatever the slider and the step target say, and adds a marker text, which
        // Start leaves empty.
        QTest::newRow("Stopp") << "Stopp" << 2.0 << 0 << "Stopp";
        QTest::newRow("Sprungantwort") << "Sprungantwort" << 2.0 << 20 << "Sprung 2.0 A";
        // The step target keeps its own range, beyond the full scale.
        QTest::newRow("step above full scale") << "Sprungantwort" << 7.5 << 75 << "Sprung 7.5 A";
    }
    void commands() {
        QFETCH(QString, button);
        QFETCH(double, jump);
        QFETCH(int, raw);
        QFETCH(QString, marker);
        Host host;
        host.window.show();
        ControlPanel& p = *host.panel;
        p.sp_slider->setValue(50);
        p.jump_spin->setValue(jump);
        QSignalSpy requested(&p, &ControlPanel::setpoint_requested);
        // A name other than Start or Stopp picks the step button, so the text comparison below
        // catches a misspelt row.
        QPushButton* target = button == QLatin1String("Start")   ? p.apply_btn
                              : button == QLatin1String("Stopp") ? p.stop_btn
                                                                 : p.jump_btn;
        QCOMPARE(target->text(), button);
        // A simulated mouse click needs a visible button, so the window is shown above. The step
        // button is visible because Host starts in expert mode.
        QTest::mouseClick(target, Qt::LeftButton);
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested.first().at(0).toInt(), raw);
        QCOMPARE(requested.first().at(1).toString(), marker);
    }

    void direction_buttons_and_readback() {
        Host host;
        // The panel asks whether a direction button has the focus, and hasFocus is true only in an
        // active window.
        host.show_active();
        ControlPanel& p = *host.panel;
        QCOMPARE(p.direction_shown(), 0);
        QVERIFY(p.dir_a->isChecked());
        QSignalSpy requested(&p, &ControlPanel::direction_requested);
        QTest::mouseClick(p.dir_b, Qt::LeftButton);
        QCOMPARE(requested.size(), 1);
        // The request carries the new direction, 1 for the second button, and the display switches
        // at once without waiting for a readback.
        QCOMPARE(requested.first().first().toInt(), 1);
        QCOMPARE(p.direction_shown(), 1);

        // The operator is at the buttons: a readback of the old direction does not move them.
        p.dir_b->setFocus();
        QVERIFY(p.dir_b->hasFocus());
        p.set_direction(0);
        QCOMPARE(p.direction_shown(), 1);
        // The focus on either button holds the display, not just on the one that is checked.
        p.dir_a->setFocus();
        p.set_direction(0);
        QCOMPARE(p.direction_shown(), 1);

        // Away from the buttons, the board's readback decides.
        p.sp_spin->setFocus();
        // With the focus elsewhere, the same call that was ignored above now takes effect.
        p.set_direction(0);
        QCOMPARE(p.direction_shown(), 0);
        // A value other than 0 or 1 is still shown as a direction: 5 counts as 1.
        p.set_direction(5);
        QCOMPARE(p.direction_shown(), 1);
        QVERIFY(!p.dir_a->isChecked());
        // The count is still the one from the click, so readbacks move the buttons without sending
        // a request back to the board.
        QCOMPARE(requested.size(), 1);
    }

    void readbacks_reach_their_fields() {
        Host host;
        ControlPanel& p = *host.panel;
        // The register decides the scaling: raw 25 is 2.5 for the ramp, while the dwell and the
        // address take their raw numbers unchanged.
        p.set_fw(QStringLiteral("ramp"), 25);
        p.set_fw(QStringLiteral("tune_dwell"), 24);
        p.set_fw(QStringLiteral("slave_addr"), 17);
        QCOMPARE(p.fields[QStringLiteral("ramp")]->value(), 2.5);
        QCOMPARE(p.fields[QStringLiteral("tune_dwell")]->value(), 24.0);
        QCOMPARE(p.fields[QStringLiteral("slave_addr")]->value(), 17.0);
        // Names without a field are ignored.
        p.set_fw(QStringLiteral("manual_limit"), 50);
        // The setpoint is a register too, but it has no parameter field, so its readback is
        // ignored here like that of an unknown name.
        p.set_fw(QStringLiteral("setpoint"), 30);
        p.mark_failed(QStringLiteral("manual_limit"));
        p.mark_failed(QStringLiteral("nonsense"));
        // The count also shows that the unknown names above have not added an empty entry to the
        // map.
        QCOMPARE(p.fields.size(), 9);
        // Iterating over a const view keeps the implicitly shared container from making a copy of
        // itself.
        for (ParamField* field : std::as_const(p.fields))
            QVERIFY(!field->spin()->property("error").toBool());
    }

    void refused_write_flashes_its_field() {
        Host host;
        ControlPanel& p = *host.panel;
        // The readback comes first, so the field has a board value to show after the refusal: raw
        // 60 is 6.0 V.
        p.set_fw(QStringLiteral("breakthrough"), 60);
        p.mark_failed(QStringLiteral("breakthrough"));
        QVERIFY(p.fields[QStringLiteral("breakthrough")]->spin()->property("error").toBool());
        QCOMPARE(p.fields[QStringLiteral("breakthrough")]->value(), 6.0);
    }

    void field_commits_are_forwarded() {
        Host host;
        host.show_active();
        ControlPanel& p = *host.panel;
        QList<std::pair<QString, int>> writes;
        connect(&p, &ControlPanel::write_requested, &p, [&](const Reg& reg, int raw) {
            writes.append({reg.qname(), raw});
        });
        // No readback has arrived, so whatever is entered counts as new and is written: 2.4
        // becomes raw 24.
        type_into(p.fields[QStringLiteral("breakthrough")]->spin(), QStringLiteral("2.4"));
        // Moving on takes the focus from the first field while its 24 is still pending. That must
        // not write it again, which is why exactly two writes are expected.
        type_into(p.fields[QStringLiteral("tune_ki")]->spin(), QStringLiteral("50"));
        QCOMPARE(writes.size(), 2);
        QCOMPARE(writes[0], std::pair(QStringLiteral("breakthrough"), 24));
        QCOMPARE(writes[1], std::pair(QStringLiteral("tune_ki"), 50));
    }

    void store_status_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("label");
        const QString save = QStringLiteral("Auf der Platine speichern");
        QTest::newRow("ready") << 0 << "bereit" << true << save;
        // While saving, the button is locked and shows the progress itself. Its label starts with
        // a capital letter, unlike the returned status text.
        QTest::newRow("busy") << 1 << QString::fromUtf8("speichert…") << false
                              << QString::fromUtf8("Speichert…");
        QTest::newRow("stored") << 2 << "gespeichert" << true << save;
        QTest::newRow("failed") << 3 << "Fehler beim Speichern" << true << save;
        // An unknown status returns "?" but leaves the button usable, so an unexpected number
        // cannot lock the operator out of saving.
        QTest::newRow("unknown") << 9 << "?" << true << save;
    }
    void store_status() {
        QFETCH(int, status);
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        QFETCH(QString, label);
        Host host;
        host.window.show();
        ControlPanel& p = *host.panel;
        QSignalSpy saved(&p, &ControlPanel::save_requested);
        // Starts from the busy state, so the rows that expect an enabled button show that it is
        // released again and gets its old label back.
        p.set_store_status(1);
        QCOMPARE(p.set_store_status(status), text);
        QCOMPARE(p.save_btn->isEnabled(), enabled);
        QCOMPARE(p.save_btn->text(), label);
        // A disabled button ignores the click, so no save request may come out of the busy state.
        QTest::mouseClick(p.save_btn, Qt::LeftButton);
        QCOMPARE(saved.size(), enabled ? 1 : 0);
    }

    void defaults_button_asks() {
        Host host;
        ControlPanel& p = *host.panel;
        QSignalSpy defaults(&p, &ControlPanel::defaults_requested);
        QCOMPARE(p.defaults_btn->text(), QStringLiteral("Standardwerte"));
        p.defaults_btn->click();
        QCOMPARE(defaults.size(), 1);
    }

    void modes_data() {
        QTest::addColumn<bool>("expert");
        QTest::newRow("simple") << false;
        QTest::newRow("expert") << true;
    }
    void modes() {
        QFETCH(bool, expert);
        // The panel starts in the opposite mode, so set_expert below really has to switch and
        // cannot pass on the initial state.
        Host host(!expert);
        host.window.show();
        ControlPanel& p = *host.panel;
        p.set_expert(expert);
        QCOMPARE(p.expert(), expert);
        QCOMPARE(p.expert_cards.size(), 2);
        // A widget counts as visible only if its window is shown too, so without the show above
        // the checks for visible parts would fail.
        for (QGroupBox* card : std::as_const(p.expert_cards))
            QCOMPARE(card->isVisible(), expert);
        QCOMPARE(p.step_box->isVisible(), expert);
        QCOMPARE(p.scale_box->isVisible(), expert);
        QCOMPARE(p.sp_spin->isVisible(), expert);
        QCOMPARE(p.sp_label->isVisible(), !expert);
        QCOMPARE(p.simple_hint->isVisible(), !expert);
        // The list needs one element type, so the different widgets are cast to QWidget. These
        // four belong to both modes.
        for (QWidget* always : {static_cast<QWidget*>(p.sp_slider), static_cast<QWidget*>(p.pct_spin),
                                static_cast<QWidget*>(p.apply_btn), static_cast<QWidget*>(p.stop_btn)})
            QVERIFY(always->isVisible());
    }

    void tuning_grids_swap_and_keep_their_state() {
        Host host;
        host.window.show();
        ControlPanel& p = *host.panel;
        QVERIFY(!p.advanced->isChecked());
        QVERIFY(p.everyday_box->isVisible());
        QVERIFY(!p.advanced_box->isVisible());
        // The check box swaps the two grids, so one of them is visible while the other is hidden.
        p.advanced->setChecked(true);
        QVERIFY(!p.everyday_box->isVisible());
        QVERIFY(p.advanced_box->isVisible());
        // Leaving expert mode hides the whole card. Coming back must restore the chosen grid and
        // not show both or fall back to the everyday one.
        p.set_expert(false);
        p.set_expert(true);
        QVERIFY(p.advanced->isChecked());
        QVERIFY(!p.everyday_box->isVisible());
        QVERIFY(p.advanced_box->isVisible());
        p.advanced->setChecked(false);
        QVERIFY(p.everyday_box->isVisible());
        QVERIFY(!p.advanced_box->isVisible());
    }

    void fields_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<double>("step");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("grid");
        // The upper end is the largest raw word with one decimal: 65535 / 10 = 6553.5.
        QTest::newRow("ramp") << "ramp"
                              << "Rampe" << 0.0 << 6553.5 << 0.1 << " A/min"
                              << "process";
        QTest::newRow("breakthrough") << "breakthrough"
                                      << "Durchbruch" << 0.0 << 40.0 << 0.1 << " V"
                                      << "process";
        // This is the one field whose range does not begin at 0.
        QTest::newRow("slave_addr") << "slave_addr"
                                    << "Platinen-Adresse" << 1.0 << 247.0 << 1.0 << ""
                                    << "process";
        QTest::newRow("tune_step") << "tune_step" << QString::fromUtf8("Sprunghöhe") << 0.0 << 5.0 << 0.1
                                   << " V"
                                   << "everyday";
        QTest::newRow("tune_detect") << "tune_detect"
                                     << "Stromschwelle" << 0.0 << 12.0 << 0.1 << " A"
                                     << "everyday";
        QTest::newRow("tune_ki") << "tune_ki"
                                 << "Ki" << 0.0 << 2000.0 << 1.0 << ""
                                 << "everyday";
        QTest::newRow("tune_start") << "tune_start"
                                    << "Anfahrstart" << 0.0 << 1000.0 << 50.0 << " mV"
                                    << "advanced";
        QTest::newRow("tune_dwell") << "tune_dwell"
                                    << "Sprungpause" << 0.0 << 6000.0 << 1.0 << " Ticks"
                                    << "advanced";
        QTest::newRow("tune_kp") << "tune_kp"
                                 << "Kp" << 0.0 << 2000.0 << 1.0 << ""
                                 << "advanced";
    }
    void fields() {
        QFETCH(QString, name);
        QFETCH(QString, label);
        QFETCH(double, minimum);
        QFETCH(double, maximum);
        QFETCH(double, step);
        QFETCH(QString, suffix);
        QFETCH(QString, grid);
        Host host;
        ControlPanel& p = *host.panel;
        // Looking up with value gives null for a missing name, which the next check catches, and
        // does not add an entry as the index operator would.
        ParamField* field = p.fields.value(name);
        QVERIFY(field);
        QCOMPARE(param_label(name), label);
        // The temporary byte array lives until the end of this statement, so the view is valid
        // during the call. It must not be stored for later use.
        const QString help = param_help(std::string_view(name.toUtf8().constData()));
        // Checked before the comparison, because two empty tool tips would be equal as well.
        QVERIFY(!help.isEmpty());
        QCOMPARE(field->spin()->toolTip(), help);
        if (QDoubleSpinBox* d = field->dspin()) {
            QCOMPARE(d->minimum(), minimum);
            QCOMPARE(d->maximum(), maximum);
            QCOMPARE(d->singleStep(), step);
            QCOMPARE(d->suffix(), suffix);
        } else {
            QCOMPARE(double(field->ispin()->minimum()), minimum);
            QCOMPARE(double(field->ispin()->maximum()), maximum);
            QCOMPARE(double(field->ispin()->singleStep()), step);
            QCOMPARE(field->ispin()->suffix(), suffix);
        }
        // The grid name "process", like any other unknown word, selects the first expert card.
        QWidget* expected = grid == QLatin1String("everyday")   ? p.everyday_box
                            : grid == QLatin1String("advanced") ? p.advanced_box
                                                                : p.expert_cards[0];
        // The field may sit at any depth below the box, so the test does not depend on the layouts
        // in between.
        QVERIFY(expected->isAncestorOf(field));
        // The label beside the field says the same as its tool tip.
        bool labelled = false;
        // The search covers the direct children of the field's parent, so a label with the same
        // text in another card does not count.
        for (QLabel* l : field->parentWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
            if (l->text() == label) labelled = l->toolTip() == help;
        QVERIFY(labelled);
    }

    void labels_cover_exactly_the_fields() {
        // The set drops repeated names, so a name listed twice in the table cannot stand in for a
        // missing one.
        std::set<std::string_view> labelled;
        for (const auto& [name, label] : PARAM_LABELS)
            labelled.insert(name);
        Host host;
        // Equal counts, together with a label found for each field below, leave no room for a
        // label without a field.
        QCOMPARE(labelled.size(), std::size_t(host.panel->fields.size()));
        for (const QString& name : host.panel->fields.keys())
            QVERIFY(!param_label(name).isEmpty());
        // An unknown name gives an empty label, not the name itself.
        QVERIFY(param_label(QStringLiteral("manual_limit")).isEmpty());
    }

    void texts_and_tool_tips() {
        Host host;
        ControlPanel& p = *host.panel;
        QCOMPARE(p.apply_btn->toolTip(), QString::fromUtf8("Die Zelle mit dem eingestellten Strom betreiben. "
                                                           "Ab 0.2 A wird vorher nachgefragt."));
        QVERIFY(p.jump_btn->toolTip().contains(QString::fromUtf8("Toleranzband von ±0.2 A")));
        // Slider, percent box and amps box set the same current, so they carry the same help text.
        QCOMPARE(p.sp_slider->toolTip(), p.pct_spin->toolTip());
        QCOMPARE(p.sp_slider->toolTip(), p.sp_spin->toolTip());
        QCOMPARE(p.expert_cards[0]->title(), QStringLiteral("Prozess"));
        QCOMPARE(p.expert_cards[1]->title(), QStringLiteral("Regler-Abstimmung"));
        // A dynamic property that was never set reads as false, so these checks fail if a button
        // loses its mark.
        QVERIFY(p.apply_btn->property("accent").toBool());
        QVERIFY(p.save_btn->property("accent").toBool());
        QVERIFY(p.stop_btn->property("danger").toBool());
        QVERIFY(p.dir_a->property("seg").toBool() && p.dir_b->property("seg").toBool());
        QVERIFY(p.simple_hint->property("hint").toBool());
        QCOMPARE(p.jump_spin->value(), 2.0);
        // Other tests work out their expected values from these starting values, so a new default
        // here changes their numbers too.
        QCOMPARE(p.full_scale(), 6.0);
        QVERIFY(!p.running());
        QCOMPARE(p.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(p.maximumWidth(), 560);
    }

    void rows_are_never_cut_off_data() { modes_data(); }
    void rows_are_never_cut_off() {
        QFETCH(bool, expert);
        Host host(expert);
        // The window is asked to be narrower than the panel's minimum width, so the layout has to
        // hold it open.
        host.window.resize(300, 700);
        host.window.show();
        ControlPanel& p = *host.panel;
        // Sizes settle in the event loop, so the condition is polled. Content wider than the
        // viewport would be cut off, as the horizontal scroll bar is switched off.
        QTRY_VERIFY(p.widget()->width() <= p.viewport()->width());
        QVERIFY(p.minimumWidth() >= ControlPanel::MIN_WIDTH);
        QVERIFY(p.width() <= ControlPanel::MAX_WIDTH);
        // For a QRect, right is x + width - 1: a card at 0 that is 330 px wide ends at 329 and
        // just fits into 330. Hidden cards are skipped, since their geometry need not be up to
        // date.
        for (QGroupBox* card : p.widget()->findChildren<QGroupBox*>())
            if (card->isVisible()) QVERIFY(card->geometry().right() < p.viewport()->width());
        // The wider expert face may need more room than the least width of 330 px.
        p.set_expert(!expert);
        // The change of mode happens in a visible window, so the panel has to adjust its width
        // afterwards and not just when first shown.
        QTRY_VERIFY(p.widget()->width() <= p.viewport()->width());
    }

    // The panel in simple and expert mode, with the advanced card open, a write pending and one
    // refused: every label and button shows whole.
    void faces_show_whole() {
        Host host(false);
        host.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        ControlPanel& p = *host.panel;
        // Returns the texts that are cut off, one per line. The comparison with an empty string
        // then names the affected texts when it fails.
        auto whole = [&] {
            // Lets pending layout and style changes run first; otherwise the check would measure
            // the sizes from before the last change.
            QCoreApplication::processEvents();
            return testing::cut_texts(&host.window).join(QLatin1Char('\n'));
        };
        p.sp_slider->setValue(40);
        QCOMPARE(whole(), QString());
        p.set_expert(true);
        // Values are filled in so that the fields are measured with real numbers and their units.
        p.set_fw(QStringLiteral("ramp"), 60);
        p.set_fw(QStringLiteral("breakthrough"), 28);
        p.set_fw(QStringLiteral("slave_addr"), 1);
        p.set_fw(QStringLiteral("tune_step"), 1);
        p.set_fw(QStringLiteral("tune_detect"), 3);
        p.set_fw(QStringLiteral("tune_ki"), 50);
        QCOMPARE(whole(), QString());
        // The next calls put less common faces on screen together: the advanced grid, the busy
        // text on the save button and a field with the error look.
        p.advanced->setChecked(true);
        p.set_direction(1);
        p.set_store_status(STORE_BUSY);
        p.mark_failed(QStringLiteral("ramp"));
        QCOMPARE(whole(), QString());
    }
};

// Each test program has its own main, so this class runs separately from the widget tests, under
// the system's locale unless something sets another.
QTEST_MAIN(TestPanel)
#include "test_panel.moc"
