// Runs in the window, offscreen: recording against the simulator, showing stored runs,
// the table export, the clipboard copy, clearing, renaming and the knee analysis.
//
// The run folder is fixed when the program starts; this suite has one of its own.
#include "app/analysis_dialog.h"
#include "link/client.h"
#include "link/registers.h"
#include "runs/analysis.h"
#include "runs/history.h"
#include "runs/runs.h"
#include "support/sim_process.h"
#include "supervision/notices.h"
#include "view/paper.h"
#include "view/plots.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <cmath>

using namespace kelvra;
using kelvra::testing::answer_dialog;
using kelvra::testing::answer_save;
using kelvra::testing::answer_text;
using kelvra::testing::connect_to;
using kelvra::testing::disconnect_from;
using kelvra::testing::history_button;
using kelvra::testing::reset_runs_folder;
using kelvra::testing::SimProcess;
using kelvra::testing::WindowFixture;

namespace {

// Rows of a run in CHANNELS order: t, current, setpoint, voltage, breakthrough, control, power,
// phase, status.
PhysRow row(double t, double current, double voltage, double control, int status = 0, int phase = 3) {
    // Setpoint (2.0) and breakthrough (2.5) are the same in every row, and power is worked out so
    // that it agrees with the other two: row(0.04, 0.1, 3.01, 1.3) gets a power of 0.301. Phase
    // and status are integers for the caller but doubles in a PhysRow, hence the conversions.
    return PhysRow{t, current, 2.0, voltage, 2.5, control, current * voltage, double(phase), double(status)};
}

// A stored run of `n` rows, 0.04 s apart, in the run folder.
QString stored_run(const QString& name, int n, int first_status = 0) {
    // Current and voltage rise with the index, so no two rows are alike; with n = 30 the last row
    // is at 1.16 s with 2.9 and 3.29. Only row 0 carries first_status, the rest have status 0.
    // With n = 0 an empty run goes to save_run.
    std::vector<PhysRow> rows;
    for (int i = 0; i < n; ++i)
        rows.push_back(row(i * 0.04, 0.1 * i, 3.0 + 0.01 * i, 1.3, i == 0 ? first_status : 0));
    // The path of the new file is the handle the tests work with: they pass it to _load_run and
    // compare it with the history's shown and selected paths.
    return save_run(name, std::span<const PhysRow>(rows));
}

// The text a workbook holds in its cells (written inline, sheet by sheet).
QString workbook_strings(const QString& path) {
    // With -p unzip writes the members to standard output, and it expands the * itself, as
    // QProcess starts no shell. If unzip cannot run, the result is empty and a caller's contains()
    // check fails.
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), path, QStringLiteral("xl/worksheets/*.xml")});
    // Waits for the end of the process, since reading earlier would give only the output that had
    // arrived by then.
    unzip.waitForFinished(10000);
    return QString::fromUtf8(unzip.readAllStandardOutput());
}

} // namespace

// The tests share one run folder, which init() resets before each of them; the exact run counts
// rely on that. A dialog is answered by a handler set up before the call that opens it, because
// that call returns only once the dialog is gone. Live tests wait with QTRY macros, which keep the
// event loop turning so that samples can arrive.
class TestRunsWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Takes a token set on the machine out of the environment and points the token file at a
        // path that does not exist, so that the results do not depend on who runs the suite.
        qunsetenv("TUNLOK_TOKEN");
        qputenv("TUNLOK_TOKEN_FILE", QByteArray("/nonexistent/kelvra-test-token"));
        // Checked before init() resets the folder for the first time: if this fails, Qt Test runs
        // none of the test functions.
        QVERIFY(RUNS_DIR.endsWith(QStringLiteral("runs-window")));
    }
    // Runs before each data row too, so the two rows of the export question both start from a
    // fresh folder.
    void init() { reset_runs_folder(); }

    void recording_without_data_stores_nothing() {
        WindowFixture f;
        MainWindow& w = f.open(QStringLiteral("/dev/ttyUSB0"));
        // The name has to be ready before the click, which asks for it and has the recording
        // running by the time it returns. The same button stops the recording later, without a
        // question.
        answer_text(QStringLiteral("Leerlauf"));
        history_button(w.history, "record")->click();
        QVERIFY(w.recording());
        QCOMPARE(f.last_event()->text, QStringLiteral("Aufnahme läuft: Leerlauf (nicht verbunden — noch keine Daten)"));
        history_button(w.history, "record")->click();
        QVERIFY(!w.recording());
        // A stop with zero rows ends the recording all the same, but gives a warning instead of an
        // empty run in the folder.
        QCOMPARE(f.last_event()->level, Level::WARN);
        QCOMPARE(f.last_event()->text, QStringLiteral("Nichts aufgezeichnet — keine Daten."));
        QVERIFY(list_runs().empty());
    }

    // A live recording is stored whole, listed first and selected; clearing the plots on the
    // way neither stops it nor drops what it captured.
    void live_recording_is_stored() {
        // Declared before the window fixture and therefore destroyed after it: the simulator is
        // still there while the window is taken down.
        SimProcess sim({"--pty"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        // Stored before the recording, so that the order can be checked: the new run must be at
        // the front of the list and this one at the back.
        const QString older = stored_run(QStringLiteral("Älterer Lauf"), 5);
        WindowFixture f;
        MainWindow& w = f.open(sim.pty(), 1, 0.01, true);
        QVERIFY(connect_to(w));
        answer_text(QStringLiteral("Lauf A"));
        history_button(w.history, "record")->click();
        QVERIFY(w.recording());
        QCOMPARE(f.last_event()->text, QStringLiteral("Aufnahme läuft: Lauf A"));
        QTRY_VERIFY_WITH_TIMEOUT(w.recorded_rows() >= 150, 20000);
        w.clear_btn->click();
        QVERIFY(w.recording());
        // The count goes on from before the clear, so reaching 300 takes about 150 further rows
        // after it.
        QTRY_VERIFY_WITH_TIMEOUT(w.recorded_rows() >= 300, 20000);
        // The plot buffer and the recording are separate stores. Cleared at about 150 rows, the
        // buffer holds only what came since, while the recording still counts from its start.
        QVERIFY(w.rec.size() < w.recorded_rows());
        history_button(w.history, "record")->click();
        QVERIFY(!w.recording());

        const Event* saved = f.last_event();
        QVERIFY2(saved->text.startsWith(QStringLiteral("Gespeichert: Lauf A (")), qPrintable(saved->text));
        const std::vector<RunEntry> runs = list_runs();
        QCOMPARE(int(runs.size()), 2);
        QCOMPARE(runs.front().meta.name.value_or(""), QStringLiteral("Lauf A"));
        QCOMPARE(w.history->selected_path(), runs.front().path);
        // A missing count reads as 0 and fails the next check. The number is then compared with
        // the message and with the rows in the file, so the three cannot drift apart.
        const qint64 stored = runs.front().meta.samples.value_or(0);
        QVERIFY(stored >= 300);
        QCOMPARE(saved->text, QStringLiteral("Gespeichert: Lauf A (%1 Punkte)").arg(stored));
        QCOMPARE(qint64(load_run(runs.front().path).table.row_count()), stored);
        QCOMPARE(runs.back().path, older);
    }

    // A run that cannot be stored stays in memory; the event's button stores it once the
    // folder is usable again.
    void failed_save_keeps_the_rows() {
        SimProcess sim({"--pty"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        WindowFixture f;
        MainWindow& w = f.open(sim.pty(), 1, 0.01, true);
        QVERIFY(connect_to(w));
        // The folder has to go first, as a file cannot be created at the path of an existing
        // directory. The inner block then closes the file before the recording starts.
        QDir(RUNS_DIR).removeRecursively();
        {
            QFile blocker(RUNS_DIR); // a file where the folder should be
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        answer_text(QStringLiteral("Lauf B"));
        history_button(w.history, "record")->click();
        // The rows still add up although nothing can be written below the run folder; they are
        // what the retry stores later.
        QTRY_VERIFY_WITH_TIMEOUT(w.recorded_rows() >= 50, 20000);
        history_button(w.history, "record")->click();
        const Event* fault = f.last_event();
        QCOMPARE(fault->level, Level::FAULT);
        QVERIFY2(fault->text.startsWith(QStringLiteral("Speichern fehlgeschlagen: ")), qPrintable(fault->text));
        // The event carries the action, and the notice strip turns it into the button with its own
        // text; the retry below goes through that button.
        QCOMPARE(fault->action.value_or(""), QString(ACTION_RETRY_SAVE));
        QCOMPARE(w.notices->action_button()->text(), QStringLiteral("Erneut speichern"));

        // The folder must be usable again before the click. The retry stores the rows already
        // captured, so the run must hold at least the 50 seen before the stop.
        reset_runs_folder();
        w.notices->action_button()->click();
        QVERIFY2(f.last_event()->text.startsWith(QStringLiteral("Gespeichert: Lauf B (")),
                 qPrintable(f.last_event()->text));
        const std::vector<RunEntry> runs = list_runs();
        QCOMPARE(int(runs.size()), 1);
        QVERIFY(runs.front().meta.samples.value_or(0) >= 50);
        w.notices->action_button()->click(); // nothing left to store: nothing happens twice
        QCOMPARE(int(list_runs().size()), 1);
    }

    void closing_the_window_stores_the_recording() {
        SimProcess sim({"--pty"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        WindowFixture f;
        MainWindow& w = f.open(sim.pty(), 1, 0.01, true);
        QVERIFY(connect_to(w));
        answer_text(QStringLiteral("Bis zum Schluss"));
        history_button(w.history, "record")->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.recorded_rows() >= 20, 20000);
        // The run is looked for straight after close() with no wait in between, so the save has to
        // be complete when close() returns. It must also accept the closing.
        QVERIFY(w.close());
        const std::vector<RunEntry> runs = list_runs();
        QCOMPARE(int(runs.size()), 1);
        QCOMPARE(runs.front().meta.name.value_or(""), QStringLiteral("Bis zum Schluss"));
        QVERIFY(runs.front().meta.samples.value_or(0) >= 20);
    }

    void loading_while_connected_is_refused() {
        SimProcess sim({"--pty"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        const QString path = stored_run(QStringLiteral("Gesperrt"), 10);
        WindowFixture f;
        MainWindow& w = f.open(sim.pty());
        QVERIFY(connect_to(w));
        // Sends the panel's signal directly, so it is the window's own refusal that is tested,
        // whatever state the panel's buttons are in.
        emit w.history->load_requested(path);
        QCOMPARE(f.last_event()->text, QStringLiteral("Erst die Verbindung trennen, dann eine Testreihe laden."));
        QVERIFY(!w.replay());
    }

    // A damaged file changes nothing on screen; a run whose status words are not whole
    // numbers still shows.
    void damaged_and_odd_files() {
        WindowFixture f;
        MainWindow& w = f.open(QStringLiteral("/dev/ttyUSB0"));
        const QString good = stored_run(QStringLiteral("Gut"), 20);
        // Puts a good run on display first, so that there is something to lose: its 20 points, the
        // title and the shown path must all outlast the failed load.
        w._load_run(good);
        QCOMPARE(w.rec.size(), 20);
        const QString title = w.windowTitle();

        QFile damaged(QDir(RUNS_DIR).filePath(QStringLiteral("kaputt.json")));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        // The text breaks off inside the second row, after a complete first one. A loader that
        // kept what it had read so far would show one point instead of leaving the 20 alone.
        damaged.write("{\"meta\": {\"name\": \"kaputt\"}, \"columns\": [\"t\"], \"rows\": [[0.0], [");
        // Closing writes out the buffered bytes; the window opens the file by its name and would
        // otherwise find it incomplete.
        damaged.close();
        w._load_run(damaged.fileName());
        QCOMPARE(f.last_event()->level, Level::WARN);
        QVERIFY2(f.last_event()->text.startsWith(QStringLiteral("Laden fehlgeschlagen: ")),
                 qPrintable(f.last_event()->text));
        QCOMPARE(w.rec.size(), 20);
        QCOMPARE(w.windowTitle(), title);
        QCOMPARE(w.history->shown_path(), good);

        QFile odd(QDir(RUNS_DIR).filePath(QStringLiteral("fremd.json")));
        QVERIFY(odd.open(QIODevice::WriteOnly));
        // Status and phase hold a fraction, a negative number, values far beyond any integer type,
        // a string and a null, and five of the nine channels are missing. All four rows must still
        // be shown; converting 1e300 to an integer unchecked would be undefined behaviour.
        odd.write("{\"meta\": {\"name\": \"Fremd\"}, \"columns\": [\"t\", \"cell_current\", \"status\", \"reg_phase\"],"
                  " \"rows\": [[0.0, 0.1, 2.5, 1e300], [0.04, 0.2, -7, \"x\"], [0.08, 0.3, 1e308, null],"
                  " [0.12, 0.4, 4, 2]]}");
        odd.close();
        w._load_run(odd.fileName());
        QCOMPARE(w.rec.size(), 4);
        QCOMPARE(w.windowTitle(), QStringLiteral("Velmora-Prüfstand — Fremd"));
    }

    void shown_run_with_overcurrent_at_its_start() {
        WindowFixture f;
        MainWindow& w = f.open(QStringLiteral("/dev/ttyUSB0"));
        // The status bit is set in row 0 only. A search for changes from one row to the next would
        // miss it, as no row comes before; the return to 0 in row 1 must not add a second marker.
        const QString path = stored_run(QStringLiteral("Überlast"), 30, int(STATUS_OVERCURRENT));
        QVERIFY(w.follow->isChecked());
        w._load_run(path);
        QVERIFY(w.replay());
        QCOMPARE(w.windowTitle(), QStringLiteral("Velmora-Prüfstand — Überlast"));
        // Following is on in a new window and loading has to switch it off, as a stored run does
        // not grow.
        QVERIFY(!w.follow->isChecked());
        QCOMPARE(int(w.plots->markers().size()), 1);
        QCOMPARE(w.plots->markers().front().label->plain_text(), QStringLiteral("Überstrom"));
        QCOMPARE(w.plots->markers().front().line->point1->coords().x(), 0.0);
        QCOMPARE(w.history->shown_path(), path);
        QVERIFY(f.last_event()->text.startsWith(QStringLiteral("Angezeigt: Überlast (30 Punkte, ")));

        // Clearing undoes what the load set up: points, markers, the name in the title and the
        // shown path in the history.
        w._clear_plot();
        QCOMPARE(w.rec.size(), 0);
        QVERIFY(w.plots->markers().empty());
        QCOMPARE(w.windowTitle(), QStringLiteral("Velmora-Prüfstand"));
        QVERIFY(w.history->shown_path().isEmpty());
    }

    void rename_of_the_shown_run_updates_the_title() {
        WindowFixture f;
        MainWindow& w = f.open(QStringLiteral("/dev/ttyUSB0"));
        const QString path = stored_run(QStringLiteral("Vorher"), 10);
        w._load_run(path);
        // Loading also selects the run in the list, and the rename button works on the selection.
        QCOMPARE(w.history->selected_path(), path);
        answer_text(QStringLiteral("Nachher"));
        history_button(w.history, "rename")->click();
        QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), QStringLiteral("Velmora-Prüfstand — Nachher"), 5000);
        QCOMPARE(w.history->name_of(w.history->shown_path()), QStringLiteral("Nachher"));
    }

    // The workbook names the run on display, or the buffer with the moment of the export.
    void export_names_run_or_buffer() {
        QTemporaryDir out;
        WindowFixture f;
        MainWindow& w = f.open(QStringLiteral("/dev/ttyUSB0"));
        w._load_run(stored_run(QStringLiteral("Export A"), 25));
        // Given without an extension on purpose: the export has to turn "lauf" into "lauf.xlsx"
        // and name the full file in its message.
        const QString shown = out.filePath(QStringLiteral("lauf"));
        answer_save(shown);
        w._export_csv();
        QCOMPARE(f.last_event()->text, QStringLiteral("Gespeichert: %1.xlsx").arg(shown));
        QVERIFY(workbook_strings(shown + ".xlsx").contains(QStringLiteral("Export A")));

        SimProcess sim({"--pty"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        w.port_box->setEditText(sim.pty());
        // Connecting ends the display of the stored run and disconnecting does not bring it back,
        // so the second export is of the buffer. An empty buffer would be refused, so the
        // connection must have left samples in it.
        QVERIFY(connect_to(w));
        disconnect_from(w);
        QVERIFY(!w.replay());
        const QString buffer = out.filePath(QStringLiteral("puffer.xlsx"));
        answer_save(buffer);
        w._export_csv();
        QCOMPARE(f.last_event()->text, QStringLiteral("Gespeichert: %1").arg(buffer));
        const QString strings = workbook_strings(buffer);
        QVERIFY2(strings.contains(QStringLiteral("Puffer ")), qPrintable(strings.left(400)));
        QVERIFY(!strings.contains(QStringLiteral("Export A")));
    }

    // A bare name gets its extension before the dialog asks about an existing file, so the
    // question covers the file that is written.
    void export_asks_before_replacing_a_file_data() {
        QTest::addColumn<bool>("replace");
        QTest::newRow("replace") << true;
        QTest::newRow("keep") << false;
    }
    void export_asks_before_replacing_a_file() {
        QFETCH(bool, replace);
        QTemporaryDir out;
        const QString existing = out.filePath(QStringLiteral("alt.xlsx"));
        {
            QFile file(existing);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("alt");
        }
        WindowFixture f;
        MainWindow& w = f.open(QStringLiteral("/dev/ttyUSB0"));
        w._load_run(stored_run(QStringLiteral("Neu"), 10));
        // Counted after the load, which posts an event of its own, so that the "keep" case can
        // show that a cancelled export says nothing.
        const qsizetype events = f.events().size();
        bool asked = false;
        answer_dialog([&](QWidget* d) {
            auto* dialog = qobject_cast<QFileDialog*>(d);
            // An unexpected dialog is closed so that the export can return; asked then stays false
            // and the test fails instead of hanging.
            if (!dialog) {
                d->close();
                return;
            }
            dialog->selectFile(out.filePath(QStringLiteral("alt")));
            // Set up inside the first handler and before accept(), because accept() brings up the
            // question and does not return until it is answered.
            answer_dialog([&](QWidget* question) {
                auto* box = qobject_cast<QMessageBox*>(question);
                if (!box) {
                    question->close();
                    return;
                }
                asked = true;
                box->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
                // After "No" the file dialog stays open for another name. Without this further
                // answer _export_csv() would never return.
                if (!replace) answer_dialog([](QWidget* again) { again->close(); }); // give up the export
            });
            // QFileDialog::accept() is protected, but the same function is public in QDialog.
            // Being virtual, the call still runs the file dialog's version with its check for an
            // existing file.
            static_cast<QDialog*>(dialog)->accept();
        });
        w._export_csv();
        QVERIFY(asked);
        QFile file(existing);
        QVERIFY(file.open(QIODevice::ReadOnly));
        if (replace) {
            // A workbook is a zip archive and starts with these two letters, which the old content
            // "alt" does not.
            QVERIFY(file.readAll().startsWith("PK")); // a workbook now
            QCOMPARE(f.last_event()->text, QStringLiteral("Gespeichert: %1").arg(existing));
        } else {
            QCOMPARE(file.readAll(), QByteArray("alt"));
            QCOMPARE(f.events().size(), events);
        }
    }

    void export_and_copy_of_an_empty_buffer() {
        WindowFixture f;
        MainWindow& w = f.open(QStringLiteral("/dev/ttyUSB0"));
        w._export_csv();
        QCOMPARE(f.last_event()->text, QStringLiteral("Keine Daten im Puffer."));
        w._copy_csv();
        // Both messages read the same, so only the count shows that the copy posted one of its
        // own.
        QCOMPARE(f.events().size(), 2);
        QCOMPARE(f.last_event()->text, QStringLiteral("Keine Daten im Puffer."));
    }

    void copy_gives_a_header_and_a_line_per_sample() {
        WindowFixture f;
        MainWindow& w = f.open(QStringLiteral("/dev/ttyUSB0"));
        std::vector<PhysRow> rows(10, PhysRow{0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
        rows[1] = PhysRow{0.04, 0.1, 2.0, 3.01, 2.5, 1.3, 0.301, 3.0, 16.0};
        // Starts at 2 because row 1 has its time already. The rows then run from 0 to 0.36 s
        // without two at the same time.
        for (int i = 2; i < 10; ++i) rows[std::size_t(i)][CH_T] = 0.04 * i;
        w._load_run(save_run(QStringLiteral("Kopie"), std::span<const PhysRow>(rows)));
        w._copy_csv();
        QCOMPARE(f.last_event()->text, QStringLiteral("10 Zeilen in der Zwischenablage."));
        const QStringList lines = QApplication::clipboard()->text().split(QLatin1Char('\n'));
        // A header and ten rows; a line break after the last row would make it 12.
        QCOMPARE(lines.size(), 11);
        QCOMPARE(lines.front(), channel_names().join(QLatin1Char('\t')));
        // t, current, setpoint, voltage, breakthrough, control, power, phase, status: the
        // shortest text that reads back as the same number, whole channels as integers
        QCOMPARE(lines.at(2), QStringLiteral("0.04\t0.1\t2\t3.01\t2.5\t1.3\t0.301\t3\t16"));
    }

    void analysis_of_a_run_that_never_conducted() {
        WindowFixture f;
        MainWindow& w = f.open(QStringLiteral("/dev/ttyUSB0"));
        std::vector<PhysRow> rows;
        // Voltage climbs to 1.76 and control to 0.88 while the current stays at zero, so there is
        // a ramp to look at but no conduction.
        for (int i = 0; i < 20; ++i) rows.push_back(row(i * 0.04, 0.0, 1.0 + 0.04 * i, 0.5 + 0.02 * i));
        w._load_run(save_run(QStringLiteral("Trocken"), std::span<const PhysRow>(rows)));
        QStringList labels;
        // Starts as true so that the check below fails if the analysis dialog never appears.
        bool has_apply = true;
        answer_dialog([&](QWidget* d) {
            if (auto* dialog = qobject_cast<AnalysisDialog*>(d)) {
                has_apply = dialog->apply_button() != nullptr;
                for (QLabel* label : dialog->findChildren<QLabel*>()) labels << label->text();
            }
            d->close();
        });
        w._show_analysis();
        QVERIFY(!has_apply);
        // without a wet sample no voltage is given, not even the highest dry one
        QCOMPARE(labels.count(QStringLiteral("—")), 3);
        // The 20 rows span 19 steps of 0.04 s, which is 0.76 s and shows as 0.8.
        QVERIFY(labels.contains(QStringLiteral("0.8 s / 20")));
        QStringList notes;
        for (const QString& text : labels)
            if (text.startsWith(QStringLiteral("• "))) notes << text;
        QCOMPARE(notes.size(), 1);
        // Each note has a label to itself; several notes joined into one label would slip past the
        // count above.
        QVERIFY(!notes.front().contains(QLatin1Char('\n')));
        QVERIFY(!labels.join(' ').contains(QStringLiteral("Vorschlag")));
    }

    void analysis_with_nothing_driven() {
        WindowFixture f;
        MainWindow& w = f.open(QStringLiteral("/dev/ttyUSB0"));
        // No answer is set up here: with an empty buffer the analysis has to end in a warning
        // without opening a dialog.
        w._show_analysis();
        QCOMPARE(f.last_event()->level, Level::WARN);
        QVERIFY(f.last_event()->text.startsWith(QStringLiteral("Durchbruch messen: ")));
    }

    // A slow manual ramp of the control voltage through the simulated cell's knee (3.0 V):
    // the proposal lies just below the knee, and applying it writes the board's setting.
    void analysis_of_a_ramp_through_the_knee() {
        SimProcess sim({"--pty"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        WindowFixture f;
        MainWindow& w = f.open(sim.pty(), 1, 0.02, true);
        QVERIFY(connect_to(w));
        QVERIFY(sim.ok(QStringLiteral("set bench_mode 2")));
        // 61 steps of 30 mV with 40 ms between them, about 2.4 s in all. qWait() keeps the event
        // loop running, so the window takes in samples at each step.
        for (int mv = 0; mv <= 1800; mv += 30) {
            QVERIFY(sim.ok(QStringLiteral("set manual_mv %1").arg(mv)));
            QTest::qWait(40);
        }
        QVERIFY(sim.ok(QStringLiteral("set manual_mv 0")));
        QVERIFY(sim.ok(QStringLiteral("set bench_mode 0")));
        // Lets the samples still under way arrive before the analysis looks at the buffer.
        QTest::qWait(200);

        std::optional<double> proposal;
        answer_dialog([&](QWidget* d) {
            auto* dialog = qobject_cast<AnalysisDialog*>(d);
            if (!dialog || !dialog->apply_button()) {
                d->close();
                return;
            }
            // The number is the second word from the end: "Vorschlag Durchbruch:  2.8 V" gives
            // "2.8". Counting from the end keeps the double space after the colon from mattering.
            for (QLabel* label : dialog->findChildren<QLabel*>())
                if (label->text().startsWith(QStringLiteral("Vorschlag Durchbruch:  ")))
                    proposal = label->text().section(QLatin1Char(' '), -2, -2).toDouble();
            dialog->apply_button()->click();
        });
        w._show_analysis();
        QVERIFY(proposal);
        QVERIFY2(std::fabs(*proposal - 2.8) <= 0.25, qPrintable(QString::number(*proposal)));
        QCOMPARE(f.last_event()->text, QString::asprintf("Übernommen: Durchbruch %.1f V", *proposal));
        // The setting is kept in tenths of a volt, so 2.8 V must read back as 28. Rounding is
        // needed because a product just under 28 would be cut to 27. The write travels over the
        // link, hence the wait.
        QTRY_COMPARE_WITH_TIMEOUT(sim.get(QStringLiteral("breakthrough")), int(std::lround(*proposal * 10)), 5000);
    }

    void applying_without_connection_writes_nothing() {
        WindowFixture f;
        MainWindow& w = f.open(QStringLiteral("/dev/ttyUSB0"));
        w.apply_recommendation({{QStringLiteral("breakthrough"), 2.8}});
        // Exactly one event: the refusal, with no "Übernommen" message beside it.
        QCOMPARE(f.events().size(), 1);
        QCOMPARE(f.last_event()->text, QStringLiteral("Keine Verbindung zum Prüfstand — erst verbinden."));
    }

    void cleanupTestCase() { QDir(RUNS_DIR).removeRecursively(); }
};

// Supplies main() with a QApplication, which the widgets need. The moc file has to be included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestRunsWindow)
#include "test_runs_window.moc"
