/*
 * Drives real widgets with simulated wheel turns, keys and readbacks, then compares their values,
 * texts, style and signals. Where a slot has a partner ending in _data, Qt Test runs that one
 * first to fill a table and then runs the slot once per row. The register field tests work on
 * FieldWindow: set_fw plays the board's readback, mark_failed a refused write, and write_requested
 * is recorded as the result. Each test builds its own widgets; what they share is the default
 * locale, which must be set before the first widget exists.
 */
#include "look/theme.h"
#include "look/widgets.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace kelvra;

namespace {

// A window with one parameter field and a second input to move the focus to.
struct FieldWindow {
    // The window is held by value and is the parent of both child widgets, so its destructor
    // deletes them. The pointers below are valid as long as the FieldWindow lives and must not be
    // deleted elsewhere.
    QWidget window;
    ParamField* field;
    QLineEdit* other;

    // The defaults give a field with one decimal, so raw values are tenths: raw 20 shows as 2.0 A
    // and the maximum of 30.0 is raw 300. Another register needs its own decimals and maximum
    // passed along with it.
    explicit FieldWindow(const Reg& reg = regs::setpoint, bool decimals = true, double maximum = 30.0) {
        window.setStyleSheet(QSS());
        auto* layout = new QVBoxLayout(&window);
        // First in the focus chain, so the window's first focus does not land in the field.
        other = new QLineEdit(&window);
        // The step stays 0.1 for integer fields too; field_setup expects such a field to turn a
        // fractional step into 1.
        field = new ParamField(reg, decimals, maximum, 0.1, &window);
        layout->addWidget(field);
        layout->addWidget(other);
        // Showing and activating is only a request to the window system. A test that checks
        // hasFocus has to wait with qWaitForWindowActive first.
        window.show();
        window.activateWindow();
    }
};

// A property that was never set reads as false, so an untouched field is "normal". No row expects
// "both", so a field that carries the pending and the error flag together fails its comparison.
QString look_of(const QAbstractSpinBox* spin) {
    const bool pending = spin->property("pending").toBool();
    const bool error = spin->property("error").toBool();
    if (pending && error) return QStringLiteral("both");
    return pending ? QStringLiteral("pending") : error ? QStringLiteral("error") : QStringLiteral("normal");
}

} // namespace

class TestWidgets : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once before the first test. A widget picks up the default locale when it
    // is constructed, so setting it later would not reach existing spin boxes.
    void initTestCase() {
        // The numbers must not follow the system's locale (the suite runs under a German one).
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }

    // ---- wheel-safe inputs ----

    void wheel_scrolls_the_panel_data() {
        // A kind other than "spin" or "dspin" lands in the slider branch of the test, so a new
        // kind needs a branch of its own there.
        QTest::addColumn<QString>("kind");
        QTest::newRow("SpinBox") << "spin";
        QTest::newRow("DoubleSpinBox") << "dspin";
        QTest::newRow("Slider") << "slider";
    }
    void wheel_scrolls_the_panel() {
        QFETCH(QString, kind);
        QScrollArea area;
        area.resize(300, 200);
        auto* panel = new QWidget;
        auto* layout = new QVBoxLayout(panel);
        QWidget* control = nullptr;
        // Wraps the int or double value of the chosen control as a double, so the checks below are
        // the same for all three kinds.
        std::function<double()> value;
        if (kind == QLatin1String("spin")) {
            auto* s = new SpinBox;
            s->setValue(50);
            value = [s] { return double(s->value()); };
            control = s;
        } else if (kind == QLatin1String("dspin")) {
            auto* s = new DoubleSpinBox;
            s->setValue(50);
            value = [s] { return s->value(); };
            control = s;
        } else {
            auto* s = new Slider(Qt::Horizontal);
            // A value of 50 in 0 to 99 leaves room on both sides. An unchanged value after a turn
            // therefore means the wheel was ignored, not that the slider stood at its limit.
            s->setRange(0, 99);
            s->setValue(50);
            value = [s] { return double(s->value()); };
            control = s;
        }
        // A text field first in the panel takes the window's first focus.
        layout->addWidget(new QLineEdit);
        layout->addWidget(control);
        // The spacing makes the panel far taller than the 200 px area. Without it the scroll bar
        // would have no range and could not move away from 0.
        layout->addSpacing(2000);
        // The area takes ownership of the panel. The layout is filled beforehand, so the area
        // sizes the panel by its full content.
        area.setWidget(panel);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        // StrongFocus accepts Tab and click but not the wheel. With WheelFocus, a turn over the
        // control would give it the focus and the next turn would change its value.
        QCOMPARE(control->focusPolicy(), Qt::StrongFocus);

        auto turn = [&] {
            const QPointF at = control->rect().center();
            // An angle delta of -120 is one notch downwards: the scroll bar's value rises, while a
            // focused control counts down from 50.
            QWheelEvent wheel(at, control->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            // As from the window system: only such wheel events travel on to the parents, and
            // only they give focus to a control whose policy takes focus by the wheel.
            // (sendEvent would mark the event as the program's own, so it goes to notify).
            QSpontaneKeyEvent::setSpontaneous(&wheel);
            qApp->notify(control, &wheel);
        };
        QScrollBar* bar = area.verticalScrollBar();
        QCOMPARE(bar->value(), 0);
        area.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&area));
        QVERIFY(!control->hasFocus());
        turn();
        QVERIFY(bar->value() > 0);
        QCOMPARE(value(), 50.0);
        QVERIFY(!control->hasFocus());

        control->setFocus(Qt::MouseFocusReason);
        QVERIFY(control->hasFocus());
        // The first turn has already moved the bar, so the second one is measured against the
        // position reached, not against 0.
        const int scrolled = bar->value();
        turn();
        QVERIFY(value() != 50.0);
        QCOMPARE(bar->value(), scrolled);
    }

    // ---- decimal point whatever the locale ----

    void numbers_show_a_decimal_point() {
        // Under the German default locale a plain QDoubleSpinBox would show "3,5" here.
        DoubleSpinBox d;
        d.setDecimals(1);
        d.setRange(0, 100);
        d.setValue(3.5);
        QCOMPARE(d.text(), QStringLiteral("3.5"));
        SpinBox s;
        // The range has to be widened first, because a plain QSpinBox ends at 99 and would clamp
        // 5000.
        s.setRange(0, 10000);
        s.setValue(5000);
        QCOMPARE(s.text(), QStringLiteral("5000"));
    }

    void typed_comma_is_a_decimal_point_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("value");
        QTest::newRow("comma") << "3,5" << 3.5;
        QTest::newRow("point") << "3.5" << 3.5;
        QTest::newRow("whole") << "12" << 12.0;
        // "7," is an unfinished number while it is being typed; Return still has to turn it into
        // 7.0.
        QTest::newRow("trailing comma") << "7," << 7.0;
    }
    void typed_comma_is_a_decimal_point() {
        QFETCH(QString, typed);
        QFETCH(double, value);
        DoubleSpinBox d;
        d.setDecimals(1);
        d.setRange(0, 100);
        d.setSuffix(QStringLiteral(" A"));
        d.show();
        d.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&d));
        d.setFocus();
        // The selection covers the number without the suffix, so the typed characters replace the
        // old value and " A" stays in place.
        d.selectAll();
        QTest::keyClicks(&d, typed);
        QTest::keyClick(&d, Qt::Key_Return);
        QCOMPARE(d.value(), value);
        QVERIFY(!d.text().contains(QLatin1Char(',')));
    }

    // ---- Chip ----

    void chip_looks_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("sheet");
        // The sheets are compared character by character, so a changed order or spacing fails as
        // well. This row passes the "danger" token and still expects grey: the token's colour
        // plays no part while the chip is off.
        const QString off = "QLabel {color: #66707C; background-color: #FFFFFF; border: 1px solid #CBD2DA; "
                            "border-radius: 2px; padding: 3px 6px; font-family: " + QString::fromUtf8(CONDENSED) + "; font-size: 11px; font-weight: 600;}";
        QTest::newRow("off") << "danger" << false << off;
        // The background is the text colour written in decimal: C3, 26 and 2E are 195, 38 and 46.
        // Both spellings have to change together.
        QTest::newRow("danger on") << "danger" << true
                                   << "QLabel {color: #C3262E; background-color: rgba(195, 38, 46, 0.141); "
                                      "border: 1px solid #C3262E; border-radius: 2px; padding: 3px 6px; "
                                      "font-family: " + QString::fromUtf8(CONDENSED) + "; font-size: 11px; font-weight: 600;}";
        QTest::newRow("regulate on") << "regulate" << true
                                     << "QLabel {color: #1E8E4E; background-color: rgba(30, 142, 78, 0.141); "
                                        "border: 1px solid #1E8E4E; border-radius: 2px; padding: 3px 6px; "
                                        "font-family: " + QString::fromUtf8(CONDENSED) + "; font-size: 11px; font-weight: 600;}";
    }
    void chip_looks() {
        QFETCH(QString, token);
        QFETCH(bool, active);
        QFETCH(QString, sheet);
        // Declared before the chip, the string outlives it, so a view of the token would stay
        // valid for the chip's whole life.
        const std::string t = token.toStdString();
        Chip chip(QStringLiteral("K3"), t);
        QVERIFY(!chip.active());
        // For the "off" row this asks for the state the chip already has. As such a call must
        // leave the style alone, the expected sheet has to be in place from construction.
        chip.set_active(active);
        QCOMPARE(chip.styleSheet(), sheet);
        QCOMPARE(chip.active(), active);
        QCOMPARE(chip.alignment(), Qt::AlignCenter);
    }

    void chip_defaults_to_regulate_and_starts_off() {
        Chip chip(QStringLiteral("Verbunden"));
        QCOMPARE(chip.token(), std::string_view("regulate"));
        QVERIFY(chip.styleSheet().startsWith(QStringLiteral("QLabel {color: #66707C;")));
        chip.set_active(true);
        QVERIFY(chip.styleSheet().startsWith(QStringLiteral("QLabel {color: #1E8E4E;")));
    }

    void chip_unchanged_state_leaves_the_style_alone() {
        Chip chip(QStringLiteral("K3"), "danger");
        chip.set_active(true);
        // A foreign sheet serves as a marker: if the repeated set_active(true) rebuilt the style,
        // the marker would be gone. The real change to false afterwards must replace it.
        chip.setStyleSheet(QStringLiteral("/* untouched */"));
        chip.set_active(true);
        QCOMPARE(chip.styleSheet(), QStringLiteral("/* untouched */"));
        chip.set_active(false);
        QVERIFY(chip.styleSheet().startsWith(QStringLiteral("QLabel {color: #66707C;")));
    }

    // ---- ParamField ----

    void field_setup_data() {
        QTest::addColumn<QString>("reg");
        QTest::addColumn<bool>("decimals");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<double>("step");
        QTest::addColumn<QString>("suffix");
        // The maximum and step columns go into the constructor; single_step and top are what the
        // spin box has to end up with.
        QTest::addColumn<double>("single_step");
        QTest::addColumn<double>("top");
        QTest::newRow("decimal, unit A") << "setpoint" << true << 30.0 << 0.1 << " A" << 0.1 << 30.0;
        QTest::newRow("integer, unit Ticks")
            << "tune_dwell" << false << 1000.0 << 5.0 << " Ticks" << 5.0 << 1000.0;
        QTest::newRow("integer, no unit") << "tune_kp" << false << 500.0 << 1.0 << "" << 1.0 << 500.0;
        // An integer spin box cannot step by 0.2. Cut to a whole number that would be 0, and the
        // arrows would do nothing, so 1 is expected.
        QTest::newRow("integer, fractional step") << "tune_ki" << false << 500.0 << 0.2 << "" << 1.0 << 500.0;
        // one register word carries at most 65535 raw
        QTest::newRow("decimal, beyond a word") << "ramp" << true << 1e6 << 1.0 << " A/min" << 1.0 << 6553.5;
        // Without decimals the raw word is the shown value, so the top is 65535. In the row above,
        // one decimal divides it by ten: 65535 / 10 = 6553.5.
        QTest::newRow("integer, beyond a word")
            << "manual_mv" << false << 1e6 << 1.0 << " mV" << 1.0 << 65535.0;
    }
    void field_setup() {
        QFETCH(QString, reg);
        QFETCH(bool, decimals);
        QFETCH(double, maximum);
        QFETCH(double, step);
        QFETCH(QString, suffix);
        QFETCH(double, single_step);
        QFETCH(double, top);
        // The result of find is used unchecked, so a row may only name a register that BY_NAME
        // contains.
        const Reg r = *BY_NAME.find(reg);
        ParamField field(r, decimals, maximum, step);
        QCOMPARE(field.reg(), r);
        QVERIFY(!field.fw_raw() && !field.pending_raw());
        // Without keyboard tracking the spin box reports a value when the edit ends, so the "2" on
        // the way to "2.5" is not taken for an input.
        QCOMPARE(field.spin()->keyboardTracking(), false);
        QCOMPARE(field.spin()->maximumWidth(), 124);
        QCOMPARE(field.spin()->toolTip(), r.qdesc() + QString::fromUtf8(" — Enter schreibt"));
        QCOMPARE(field.layout()->contentsMargins(), QMargins());
        if (decimals) {
            // One of dspin and ispin is null, depending on decimals; spin gives the same box
            // through the common base class.
            QVERIFY(field.dspin() && !field.ispin());
            QCOMPARE(field.dspin()->decimals(), 1);
            QCOMPARE(field.dspin()->suffix(), suffix);
            QCOMPARE(field.dspin()->singleStep(), single_step);
            QCOMPARE(field.dspin()->minimum(), 0.0);
            QCOMPARE(field.dspin()->maximum(), top);
        } else {
            QVERIFY(field.ispin() && !field.dspin());
            QCOMPARE(field.ispin()->suffix(), suffix);
            QCOMPARE(double(field.ispin()->singleStep()), single_step);
            QCOMPARE(field.ispin()->minimum(), 0);
            QCOMPARE(double(field.ispin()->maximum()), top);
        }
    }

    // Event sequences against the resulting writes, pending value, shown text and look.
    // Steps: "fw N" readback; "enter X" type X and press Enter; "type X" type without
    // Enter; "focus" / "leave" move the focus into / out of the field; "fail" a refused
    // write; "flash" wait for the error flash to end; "wait" wait longer than a flash.
    void field_sequences_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<int>>("writes");
        QTest::addColumn<int>("pending"); // -1: none
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("look");
        using L = QList<int>;
        QTest::newRow("readback shown") << QStringList{"fw 20"} << L{} << -1 << "2.0 A"
                                        << "normal";
        // Raw 999 would be 99.9 A, but the field ends at 30.0.
        QTest::newRow("readback clamped to the range") << QStringList{"fw 999"} << L{} << -1 << "30.0 A"
                                                       << "normal";
        QTest::newRow("commit a new value") << QStringList{"fw 20", "enter 2.5"} << L{25} << 25 << "2.5 A"
                                            << "pending";
        QTest::newRow("comma typed") << QStringList{"fw 20", "enter 2,5"} << L{25} << 25 << "2.5 A"
                                     << "pending";
        // The second Enter finds raw 25 already pending, so it sends nothing.
        QTest::newRow("Enter twice, one write")
            << QStringList{"fw 20", "enter 2.5", "enter 2.5"} << L{25} << 25 << "2.5 A"
            << "pending";
        QTest::newRow("Enter on the board value") << QStringList{"fw 20", "enter 2.0"} << L{} << -1 << "2.0 A"
                                                  << "normal";
        QTest::newRow("another value while pending")
            << QStringList{"fw 20", "enter 2.5", "enter 3.0"} << L{25, 30} << 30 << "3.0 A"
            << "pending";
        QTest::newRow("readback equal clears")
            << QStringList{"fw 20", "enter 2.5", "leave", "fw 25"} << L{25} << -1 << "2.5 A"
            << "normal";
        QTest::newRow("readback equal clears while focused")
            << QStringList{"fw 20", "enter 2.5", "fw 25"} << L{25} << -1 << "2.5 A"
            << "normal";
        // Raw 30 is not the awaited 25, so the field keeps 2.5 A and goes on waiting instead of
        // jumping to 3.0 A.
        QTest::newRow("readback different stays pending")
            << QStringList{"fw 20", "enter 2.5", "leave", "fw 30"} << L{25} << 25 << "2.5 A"
            << "pending";
        QTest::newRow("failure snaps back")
            << QStringList{"fw 20", "enter 2.5", "fail"} << L{25} << -1 << "2.0 A"
            << "error";
        // There is no board value to return to, so the typed one stays. The pending write is
        // dropped all the same.
        QTest::newRow("failure without readback keeps the value")
            << QStringList{"enter 2.5", "fail"} << L{25} << -1 << "2.5 A"
            << "error";
        QTest::newRow("flash ends") << QStringList{"fw 20", "enter 2.5", "fail", "flash"} << L{25} << -1
                                    << "2.0 A"
                                    << "normal";
        // The first flash is still running when 3.0 is entered. Its end may not take the new
        // pending state with it.
        QTest::newRow("commit during the flash stays pending")
            << QStringList{"fw 20", "enter 2.5", "fail", "enter 3.0", "wait"} << L{25, 30} << 30 << "3.0 A"
            << "pending";
        // The failure has cleared the pending 25. Otherwise the second Enter would be swallowed as
        // in "Enter twice, one write".
        QTest::newRow("same value again after a failure")
            << QStringList{"fw 20", "enter 2.5", "fail", "enter 2.5"} << L{25, 25} << 25 << "2.5 A"
            << "pending";
        // Losing the focus ends an edit just as Enter does, so an unchanged value must be
        // recognised and not written.
        QTest::newRow("leave unchanged after a readback")
            << QStringList{"fw 20", "focus", "leave"} << L{} << -1 << "2.0 A"
            << "normal";
        // With no board value to compare against, even the initial 0.0 counts as new. Pending is
        // then 0, which differs from the -1 for none.
        QTest::newRow("leave without any readback writes the shown value")
            << QStringList{"focus", "leave"} << L{0} << 0 << "0.0 A"
            << "pending";
        QTest::newRow("readback while typing keeps the typing")
            << QStringList{"fw 20", "type 2.7", "fw 30"} << L{} << -1 << "2.7 A"
            << "normal";
        QTest::newRow("typing then Enter after a readback")
            << QStringList{"fw 20", "type 2.7", "fw 30", "enter 2.7"} << L{27} << 27 << "2.7 A"
            << "pending";
        // Writing the old 2.0 A on leaving would undo the board's new value, so the field takes
        // over raw 30 and sends nothing.
        QTest::newRow("readback while focused shown after leaving")
            << QStringList{"fw 20", "focus", "fw 30", "leave"} << L{} << -1 << "3.0 A"
            << "normal";
        QTest::newRow("next readback shown once the focus is gone")
            << QStringList{"fw 20", "focus", "fw 30", "leave", "fw 31"} << L{} << -1 << "3.1 A"
            << "normal";
    }
    void field_sequences() {
        QFETCH(QStringList, steps);
        QFETCH(QList<int>, writes);
        QFETCH(int, pending);
        QFETCH(QString, shown);
        QFETCH(QString, look);

        FieldWindow w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        ParamField* f = w.field;
        QSignalSpy spy(f, &ParamField::write_requested);
        auto focus = [&] {
            f->spin()->setFocus(Qt::MouseFocusReason);
            QVERIFY(f->spin()->hasFocus());
        };
        for (const QString& step : steps) {
            // Takes everything after the first space: "fw 20" gives "20", and a step without an
            // argument gives an empty string.
            const QString arg = step.section(QLatin1Char(' '), 1);
            if (step.startsWith(QLatin1String("fw "))) {
                f->set_fw(arg.toInt());
            } else if (step.startsWith(QLatin1String("enter ")) || step.startsWith(QLatin1String("type "))) {
                focus();
                f->spin()->selectAll();
                QTest::keyClicks(f->spin(), arg);
                // A "type" step leaves out Return, so the edit stays open and the field keeps the
                // focus for the steps that follow.
                if (step.startsWith(QLatin1String("enter"))) QTest::keyClick(f->spin(), Qt::Key_Return);
            } else if (step == QLatin1String("focus")) {
                focus();
            } else if (step == QLatin1String("leave")) {
                w.other->setFocus(Qt::MouseFocusReason);
                QVERIFY(!f->spin()->hasFocus());
            } else if (step == QLatin1String("fail")) {
                f->mark_failed();
            } else if (step == QLatin1String("flash")) {
                // Polls until the flag drops and goes on at once; the 10 seconds are just the
                // limit.
                QTRY_VERIFY_WITH_TIMEOUT(!f->spin()->property("error").toBool(), 10000);
            } else if (step == QLatin1String("wait")) {
                // Nothing visible marks the end here, so the wait runs 400 ms past a flash. A
                // timer left over from the earlier failure has fired by then.
                QTest::qWait(ParamField::FLASH_MS + 400);
            } else {
                // A misspelt step fails its row instead of being skipped unnoticed.
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
            }
        }
        QList<int> got;
        for (const QList<QVariant>& args : spy) {
            QCOMPARE(args.at(0).value<Reg>(), regs::setpoint);
            got << args.at(1).toInt();
        }
        QCOMPARE(got, writes);
        // The field starts at 0, so no raw value from it can be mistaken for the -1 that stands
        // for none.
        QCOMPARE(f->pending_raw().value_or(-1), pending);
        QCOMPARE(f->spin()->text(), shown);
        QCOMPARE(look_of(f->spin()), look);
    }

    void error_look_holds_then_ends() {
        FieldWindow w;
        w.field->set_fw(20);
        // No write is pending here: the flash does not depend on one.
        w.field->mark_failed();
        QCOMPARE(look_of(w.field->spin()), QStringLiteral("error"));
        // This pause has to stay shorter than FLASH_MS, or the second check would meet a field
        // that is normal again.
        QTest::qWait(100);
        QCOMPARE(look_of(w.field->spin()), QStringLiteral("error"));
        QTRY_COMPARE_WITH_TIMEOUT(look_of(w.field->spin()), QStringLiteral("normal"), 10000);
    }

    void showing_a_readback_is_no_edit() {
        FieldWindow w;
        QSignalSpy changed(w.field->dspin(), &QDoubleSpinBox::valueChanged);
        QSignalSpy writes(w.field, &ParamField::write_requested);
        // Raw 42 moves the box from 0.0 to 4.2, so the missing valueChanged means the field shows
        // readbacks silently, not that nothing changed.
        w.field->set_fw(42);
        w.field->mark_failed();
        QCOMPARE(changed.count(), 0);
        QCOMPARE(writes.count(), 0);
        QCOMPARE(w.field->value(), 4.2);
    }

    void integer_field_writes_whole_numbers() {
        FieldWindow w(regs::tune_dwell, false, 1000);
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        QSignalSpy spy(w.field, &ParamField::write_requested);
        // Without decimals raw and shown value are the same number, so 50 is shown as 50 and not
        // as 5.0.
        w.field->set_fw(50);
        QCOMPARE(w.field->spin()->text(), QStringLiteral("50 Ticks"));
        w.field->spin()->setFocus();
        w.field->spin()->selectAll();
        QTest::keyClicks(w.field->spin(), QStringLiteral("1200"));
        QTest::keyClick(w.field->spin(), Qt::Key_Return);
        // 1200 is not accepted in a field that ends at 1000; 120 is what stays typed
        QCOMPARE(spy.count(), 1);
        // A failed count above leaves the test, so the first entry is not read from an empty spy.
        QCOMPARE(spy.at(0).at(0).value<Reg>(), regs::tune_dwell);
        QCOMPARE(spy.at(0).at(1).toInt(), 120);
    }

    void repolish_applies_a_changed_property() {
        QWidget window;
        window.setStyleSheet(QSS());
        auto* spin = new SpinBox(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QImage before = spin->grab().toImage();
        // Setting a dynamic property does not make Qt evaluate the style sheet's selectors again.
        // The new look appears after _repolish, which is why the two images are taken around both
        // calls.
        spin->setProperty("error", true);
        _repolish(spin);
        const QImage after = spin->grab().toImage();
        QVERIFY(before != after);
        _repolish(nullptr); // harmless
    }
};

// Supplies main with a QApplication and runs the slots. The moc output is included below because
// the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TestWidgets)
#include "test_widgets.moc"
