// The measuring cursors in the window, offscreen: dragged with the mouse on the real plot,
// typed in the readout, on a shown run and live against the simulator; the range they mark
// exported, copied and analysed.
//
// The run folder is fixed when the program starts; this suite has one of its own.
#include "app/analysis_dialog.h"
#include "operation/panel.h"
#include "runs/runs.h"
#include "supervision/notices.h"
#include "support/sim_process.h"
#include "view/cursor_box.h"
#include "view/cursor_lines.h"
#include "view/paper.h"
#include "view/plots.h"
#include "window_fixture.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace kelvra;
using kelvra::testing::answer_dialog;
using kelvra::testing::answer_save;
using kelvra::testing::SimProcess;
using kelvra::testing::WindowFixture;

namespace {

// A stored run of n rows 0.04 s apart: 2.0 A at 3.0 V after the first second, nothing before.
QString stored_run(const QString& name, int n) {
    std::vector<PhysRow> rows;
    for (int i = 0; i < n; ++i) {
        const double t = i * 0.04;
        const double current = t >= 1.0 ? 2.0 : 0.0;
        const double control = 0.5 + 0.01 * i;
        rows.push_back(PhysRow{t, current, 2.0, 3.0, 2.5, control, current * 3.0, 2.0, 0.0});
    }
    return save_run(name, std::span<const PhysRow>(rows));
}

QString unzip(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("unzip"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The number in front of `unit` in a readout text ("12.34 As = 3.428 mAh").
double number_before(const QString& text, const QString& unit) {
    const qsizetype at = text.indexOf(QLatin1Char(' ') + unit);
    const qsizetype from = text.lastIndexOf(QLatin1Char(' '), at - 1) + 1;
    return text.mid(from, at - from).toDouble();
}

// A point on the middle of a plot's paper at time t.
QPoint at_time(PlotArea* plots, PlotId p, double t) {
    QCPAxisRect* rect = plots->rect(p);
    return QPoint(int(std::lround(rect->axis(QCPAxis::atBottom)->coordToPixel(t))),
                  rect->rect().center().y());
}

// Texts of the readout that do not get the width they need at the window's size.
QStringList cut_texts(QWidget* box) {
    QCoreApplication::processEvents();
    QStringList out;
    for (QWidget* w : box->findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        QString text;
        if (auto* l = qobject_cast<QLabel*>(w))
            text = l->text();
        else if (auto* b = qobject_cast<QPushButton*>(w))
            text = b->text();
        else if (auto* e = qobject_cast<QLineEdit*>(w))
            text = e->text();
        else
            continue;
        const int need = qobject_cast<QLineEdit*>(w) ? w->fontMetrics().horizontalAdvance(text) + 4
                                                     : w->sizeHint().width();
        if (w->width() < need) out << QStringLiteral("%1 (%2 < %3)").arg(text).arg(w->width()).arg(need);
    }
    return out;
}

// Presses within reach of a cursor's line on a plot, drags to time `to` and lets go.
void drag(PlotArea* plots, CursorLines::Which which, PlotId on, double to) {
    TimeSheet* sheet = plots->plot();
    const double x = plots->cursor_lines()->pixel(which, on);
    const QPoint start(int(std::lround(x)) + 3, plots->rect(on)->rect().center().y());
    QTest::mousePress(sheet, Qt::LeftButton, {}, start);
    QTest::mouseMove(sheet, start + QPoint(5, 0));
    const QPoint end = at_time(plots, on, to);
    QTest::mouseMove(sheet, end);
    QTest::mouseRelease(sheet, Qt::LeftButton, {}, end);
}

// Charge between the cursors straight from the recording: trapezoids, clipped at both ends.
double direct_charge(const Recording& rec, double lo, double hi) {
    if (lo > hi) std::swap(lo, hi);
    double q = 0.0;
    const Ring& t = rec[CH_T];
    const Ring& i = rec[CH_CELL_CURRENT];
    for (qsizetype k = 0; k + 1 < rec.size(); ++k) {
        const double a = std::max(t[k], lo), b = std::min(t[k + 1], hi);
        if (b <= a) continue;
        auto at = [&](double x) { return i[k] + (x - t[k]) / (t[k + 1] - t[k]) * (i[k + 1] - i[k]); };
        q += 0.5 * (at(a) + at(b)) * (b - a);
    }
    return q;
}

} // namespace

class TestCursorsWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        qunsetenv("TUNLOK_TOKEN");
        qputenv("TUNLOK_TOKEN_FILE", QByteArray("/nonexistent/kelvra-test-token"));
        QDir(RUNS_DIR).removeRecursively();
        QDir().mkpath(RUNS_DIR);
    }

    // On a shown run: switched on, dragged by the mouse on one plot (all plots follow, the
    // view does not pan), typed in the readout, kept across window and face, off on "Leeren".
    void drag_and_type_on_a_shown_run() {
        WindowFixture f;
        MainWindow& w = f.open(QStringLiteral("/dev/ttyUSB0"), 1, 0.04, true);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w._load_run(stored_run(QStringLiteral("Lauf %1 Größe"), 251)); // 0 .. 10 s
        PlotArea* plots = w.plots;
        CursorBox* box = plots->cursor_box();
        QVERIFY(!box->isVisible());
        w.cursor_btn->click();
        QVERIFY(plots->cursors_on());
        QVERIFY(box->isVisible());
        plots->plot()->replot(QCustomPlot::rpImmediateRefresh);
        CursorLines* lines = plots->cursor_lines();
        const QCPRange span = plots->time_span();
        QVERIFY(std::fabs(lines->time(CursorLines::A) - (span.lower + span.size() / 3)) < 1e-9);
        QVERIFY(std::fabs(lines->time(CursorLines::B) - (span.lower + 2 * span.size() / 3)) < 1e-9);

        // Drag A on the power plot to 2.0 s and B on the current plot to 7.0 s.
        drag(plots, CursorLines::A, PLOT_POWER, 2.0);
        drag(plots, CursorLines::B, PLOT_CURRENT, 7.0);
        QCOMPARE(plots->time_span().lower, span.lower); // no pan
        QCOMPARE(plots->time_span().upper, span.upper);
        const double pixel_s = span.size() / plots->rect(PLOT_CURRENT)->width();
        const double ta = lines->time(CursorLines::A), tb = lines->time(CursorLines::B);
        QVERIFY2(std::fabs(ta - 2.0) <= pixel_s, qPrintable(QString::number(ta)));
        QVERIFY2(std::fabs(tb - 7.0) <= pixel_s, qPrintable(QString::number(tb)));
        for (int p = 0; p < PLOT_COUNT; ++p)
            QCOMPARE(lines->line(CursorLines::A, PlotId(p))->point1->coords().x(), ta);

        // 2.0 A all the way between them: Q = 2 A · Δt, E = 6 W · Δt.
        QCOMPARE(box->text("t", 0), QString::asprintf("%.2f s", ta));
        QCOMPARE(box->text("i", 1), QStringLiteral("2.000 A"));
        QCOMPARE(box->text("u", 0), QStringLiteral("3.00 V"));
        QVERIFY(std::fabs(number_before(box->text("charge"), QStringLiteral("As")) - 2.0 * (tb - ta)) <
                0.006);
        QVERIFY(std::fabs(number_before(box->text("charge"), QStringLiteral("mAh")) - 2.0 * (tb - ta) / 3.6) <
                0.002);
        QVERIFY(std::fabs(number_before(box->text("energy"), QStringLiteral("J")) - 6.0 * (tb - ta)) < 0.06);
        QCOMPARE(box->text("mean_i"), QStringLiteral("2.000 A"));
        QCOMPARE(box->text("ohm"), QStringLiteral("—")); // no change of current
        QVERIFY(!box->gap_label()->isVisible());
        // At the window's default size every text of the box has its room, in both faces.
        QCOMPARE(w.size(), QSize(1240, 840));
        QVERIFY2(cut_texts(w.cursor_btn->parentWidget()).isEmpty(),
                 qPrintable(cut_texts(w.cursor_btn->parentWidget()).join(", ")));
        QVERIFY2(cut_texts(box).isEmpty(), qPrintable(cut_texts(box).join(", ")));
        w.set_expert(false);
        QVERIFY2(cut_texts(box).isEmpty(), qPrintable(cut_texts(box).join(", ")));
        w.set_expert(true);

        // A press away from both lines pans as before and leaves the cursors where they are.
        const QPoint away = at_time(plots, PLOT_CURRENT, 4.5);
        QTest::mousePress(plots->plot(), Qt::LeftButton, {}, away);
        QTest::mouseMove(plots->plot(), away + QPoint(10, 0));
        QTest::mouseMove(plots->plot(), away + QPoint(60, 0));
        QTest::mouseRelease(plots->plot(), Qt::LeftButton, {}, away + QPoint(60, 0));
        QVERIFY(plots->time_span().lower < span.lower);
        QCOMPARE(lines->time(CursorLines::A), ta);
        QCOMPARE(lines->time(CursorLines::B), tb);

        // A double click on B's time takes a typed one, decimal comma included.
        TimeField* field = box->time_field(1);
        QTest::mouseDClick(field, Qt::LeftButton);
        QVERIFY(field->editing());
        QTest::keyClicks(field, QStringLiteral("8,5"));
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(lines->time(CursorLines::B), 8.5);
        QCOMPARE(box->text("t", 1), QStringLiteral("8.50 s"));
        // Text that is no time changes nothing.
        QTest::mouseDClick(field, Qt::LeftButton);
        QTest::keyClicks(field, QStringLiteral("%1"));
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(lines->time(CursorLines::B), 8.5);

        // Time window and face keep the times; the simple face shows four rows.
        w.window_box->setCurrentIndex(0);
        w.set_expert(false);
        QCOMPARE(lines->time(CursorLines::A), ta);
        QCOMPARE(lines->time(CursorLines::B), 8.5);
        QVERIFY(box->row_shown("t") && box->row_shown("i") && box->row_shown("u") &&
                box->row_shown("charge"));
        QVERIFY(!box->row_shown("energy") && !box->row_shown("p") && !box->row_shown("dt"));
        QVERIFY(lines->line(CursorLines::A, PLOT_CURRENT)->visible());
        QVERIFY(!lines->line(CursorLines::A, PLOT_POWER)->visible());
        w.set_expert(true);
        QVERIFY(box->row_shown("energy"));

        // "Leeren" switches them off: no line, no letter, no box.
        w.clear_btn->click();
        QVERIFY(!plots->cursors_on());
        QVERIFY(!w.cursor_btn->isChecked());
        QVERIFY(!box->isVisible());
        for (int p = 0; p < PLOT_COUNT; ++p)
            QVERIFY(!lines->line(CursorLines::B, PlotId(p))->visible());
        QVERIFY(!lines->label(CursorLines::A)->visible());
    }

    // Loading another run switches the cursors off as well.
    void loading_a_run_switches_them_off() {
        WindowFixture f;
        MainWindow& w = f.open(QStringLiteral("/dev/ttyUSB0"));
        w._load_run(stored_run(QStringLiteral("Erster"), 50));
        w.cursor_btn->click();
        QVERIFY(w.plots->cursors_on());
        w._load_run(stored_run(QStringLiteral("Zweiter"), 50));
        QVERIFY(!w.plots->cursors_on());
        QVERIFY(!w.cursor_btn->isChecked());
    }

    // Ctrl+M switches them as the button does, in either face, on a shown window.
    void keyboard_switches_them() {
        WindowFixture f;
        MainWindow& w = f.open(QStringLiteral("/dev/ttyUSB0"));
        w._load_run(stored_run(QStringLiteral("Erster"), 50));
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        for (bool expert : {true, false}) {
            w.set_expert(expert);
            QTest::keyClick(&w, Qt::Key_M, Qt::ControlModifier);
            QTRY_VERIFY(w.plots->cursors_on());
            QVERIFY(w.cursor_btn->isChecked());
            QTest::keyClick(&w, Qt::Key_M, Qt::ControlModifier);
            QTRY_VERIFY(!w.plots->cursors_on());
            QVERIFY(!w.cursor_btn->isChecked());
        }
        w.close();
    }

    // Ctrl+M in the middle of typing a setpoint while the cell runs: the cursors come on, the
    // half-typed value stays in its box, and nothing is sent (an edit ends only where the
    // operator ends it).
    void keyboard_leaves_a_typed_setpoint_alone() {
        WindowFixture f;
        MainWindow& w = f.open(QStringLiteral("/dev/ttyUSB0"), 1, 0.04, true);
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.panel->set_running(true);
        QSignalSpy sent(w.panel, &ControlPanel::setpoint_adjusted);
        for (QAbstractSpinBox* box :
             std::initializer_list<QAbstractSpinBox*>{w.panel->sp_spin, w.panel->pct_spin}) {
            auto* edit = box->findChild<QLineEdit*>();
            QVERIFY(edit);
            box->setFocus();
            QTRY_VERIFY(box->hasFocus());
            sent.clear(); // the previous box's edit ended here, as the operator moved on
            edit->selectAll();
            QTest::keyClicks(edit, QStringLiteral("1"));
            const QString typed = edit->text();
            const bool on = w.plots->cursors_on();
            QTest::keyClick(edit, Qt::Key_M, Qt::ControlModifier);
            QTRY_COMPARE(w.plots->cursors_on(), !on);
            QVERIFY(box->hasFocus());
            QCOMPARE(edit->text(), typed);
            QCOMPARE(sent.count(), 0);
        }
        w.close();
    }

    // Cursors typed far beyond the data are held at its ends, and so is the name proposed.
    void range_export_names_the_stretch_it_holds() {
        QTemporaryDir out;
        WindowFixture f;
        MainWindow& w = f.open(QStringLiteral("/dev/ttyUSB0"));
        w._load_run(stored_run(QStringLiteral("Export C"), 251));
        w.cursor_btn->click();
        w.plots->cursor_lines()->set_time(CursorLines::A, -50.0);
        w.plots->cursor_lines()->set_time(CursorLines::B, 1e300);
        QString proposal;
        answer_save(out.filePath(QStringLiteral("alles.csv")), &proposal);
        w.plots->cursor_box()->export_btn->click();
        QCOMPARE(QFileInfo(proposal).fileName(), QStringLiteral("Export C 0.0-10.0 s.xlsx"));
        QCOMPARE(f.last_event()->text,
                 QStringLiteral("Gespeichert: %1").arg(out.filePath(QStringLiteral("alles.csv"))));
    }

    // The range export holds exactly the rows between the cursors, as CSV and as a workbook
    // with its charts; the proposal names the run and the range; the copy holds the same.
    void range_export_and_copy() {
        QTemporaryDir out;
        WindowFixture f;
        MainWindow& w = f.open(QStringLiteral("/dev/ttyUSB0"));
        w._load_run(stored_run(QStringLiteral("Export B"), 251));
        w.cursor_btn->click();
        w.plots->cursor_lines()->set_time(CursorLines::B, 1.01);
        w.plots->cursor_lines()->set_time(CursorLines::A, 2.23); // in either order
        QStringList expected;
        for (int i = 0; i < 251; ++i)
            if (i * 0.04 >= 1.01 && i * 0.04 <= 2.23) expected << QString::number(i * 0.04, 'f', 2);
        QCOMPARE(expected.size(), 30); // 1.04 .. 2.20 s

        const QString csv = out.filePath(QStringLiteral("bereich.csv"));
        QString proposal;
        answer_save(csv, &proposal);
        w.plots->cursor_box()->export_btn->click();
        QVERIFY2(QFileInfo(proposal).fileName().startsWith(QStringLiteral("Export B 1.0-2.2 s")),
                 qPrintable(proposal));
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QStringList times;
        const QStringList lines =
            QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& line : lines) {
            bool ok = false;
            const double t = line.section(QRegularExpression(QStringLiteral("[,;\\t]")), 0, 0).toDouble(&ok);
            if (ok) times << QString::number(t, 'f', 2);
        }
        QCOMPARE(times, expected);

        const QString book = out.filePath(QStringLiteral("bereich.xlsx"));
        answer_save(book);
        w.plots->cursor_box()->export_btn->click();
        QCOMPARE(f.last_event()->text, QStringLiteral("Gespeichert: %1").arg(book));
        QVERIFY(unzip({QStringLiteral("-l"), book}).contains(QStringLiteral("xl/charts/chart")));
        // The time column of the data sheet: numbers in column A.
        const QString sheet = unzip({QStringLiteral("-p"), book, QStringLiteral("xl/worksheets/sheet1.xml")});
        QStringList sheet_times;
        const QRegularExpression cell(QStringLiteral("<c r=\"A\\d+\"[^>]*><v>([^<]+)</v>"));
        for (auto it = cell.globalMatch(sheet); it.hasNext();)
            sheet_times << QString::number(it.next().captured(1).toDouble(), 'f', 2);
        QVERIFY2(sheet_times == expected, qPrintable(sheet_times.join(' ') + " | " + sheet.left(800)));

        w.plots->cursor_box()->copy_btn->click();
        QCOMPARE(f.last_event()->text, QStringLiteral("30 Zeilen in der Zwischenablage."));
        const QStringList copied = QApplication::clipboard()->text().split(QLatin1Char('\n'));
        QCOMPARE(copied.size(), 31);
        QCOMPARE(copied.at(1).section(QLatin1Char('\t'), 0, 0).toDouble(), 1.04);
    }

    // With the cursors on, "Durchbruch messen" reads the stretch between them.
    void analysis_between_the_cursors() {
        WindowFixture f;
        MainWindow& w = f.open(QStringLiteral("/dev/ttyUSB0"));
        w._load_run(stored_run(QStringLiteral("Knie"), 100));
        w.cursor_btn->click();
        w.plots->cursor_lines()->set_time(CursorLines::A, 0.39);
        w.plots->cursor_lines()->set_time(CursorLines::B, 1.21);
        QStringList labels;
        answer_dialog([&](QWidget* d) {
            for (QLabel* label : d->findChildren<QLabel*>())
                labels << label->text();
            d->close();
        });
        w._show_analysis();
        QVERIFY2(labels.contains(QStringLiteral("0.8 s / 21")), qPrintable(labels.join(" | ")));
    }

    // Live from the simulator, regulating: B dragged with the mouse while the view follows; the cursors
    // keep their times as the data scroll, and the readout agrees with the samples.
    void live_from_the_simulator() {
        SimProcess sim({"--pty"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        WindowFixture f;
        MainWindow& w = f.open(sim.pty(), 1, 0.04, true);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.connect_now();
        // Polled first: a board that sees no poll for a second drops its setpoint.
        QVERIFY(QTest::qWaitFor([&] { return w.rec.size() >= 3; }, 10000));
        QVERIFY(sim.ok(QStringLiteral("set setpoint 20"))); // the board regulates the cell to 2.0 A
        QVERIFY(QTest::qWaitFor([&] { return w.rec.size() >= 60 && w.rec.last(CH_CELL_CURRENT, 0.0) > 0.2; },
                                20000));
        w.cursor_btn->click();
        PlotArea* plots = w.plots;
        plots->plot()->replot(QCustomPlot::rpImmediateRefresh);
        CursorLines* lines = plots->cursor_lines();
        const double newest = w.rec[CH_T].back();
        drag(plots, CursorLines::B, PLOT_VOLTAGE, newest - 0.2);
        const double ta = lines->time(CursorLines::A), tb = lines->time(CursorLines::B);
        QVERIFY(std::fabs(tb - (newest - 0.2)) < 0.5);
        const qsizetype before = w.rec.size();
        QVERIFY(QTest::qWaitFor([&] { return w.rec.size() >= before + 25; }, 20000));
        QCOMPARE(lines->time(CursorLines::A), ta);
        QCOMPARE(lines->time(CursorLines::B), tb);
        plots->update_cursor_box();
        const double q = direct_charge(w.rec, ta, tb);
        const QString charge = plots->cursor_box()->text("charge");
        QVERIFY2(q > 0.0 && std::fabs(number_before(charge, QStringLiteral("As")) - q) < 0.006,
                 qPrintable(charge + " vs " + QString::number(q)));
        QVERIFY(sim.ok(QStringLiteral("set setpoint 0")));
    }

    void cleanupTestCase() { QDir(RUNS_DIR).removeRecursively(); }
};

QTEST_MAIN(TestCursorsWindow)
#include "test_cursors_window.moc"
