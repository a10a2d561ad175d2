// A recording survives its program: killed mid-recording, stopped with a run folder that
// cannot be written, closed with a run still unsaved. Against the simulator, with the window
// offscreen; the killed program is this test's own executable run as a child, recording
// through a real window.
//
// The run folder is fixed when the program starts; this suite has one of its own.
#include "link/client.h"
#include "runs/history.h"
#include "runs/journal.h"
#include "runs/runs.h"
#include "supervision/notices.h"
#include "support/sim_process.h"
#include "window_fixture.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <cstdio>

using namespace kelvra;
using kelvra::testing::answer_dialog;
using kelvra::testing::answer_text;
using kelvra::testing::connect_to;
using kelvra::testing::disconnect_from;
using kelvra::testing::history_button;
using kelvra::testing::reset_runs_folder;
using kelvra::testing::SimProcess;
using kelvra::testing::WindowFixture;

namespace {

constexpr char CHILD_PORT[] = "KELVRA_CRASH_CHILD_PORT";
constexpr char CHILD_SETTINGS[] = "KELVRA_CRASH_CHILD_SETTINGS";

// The values of `t` of a stored run, strictly increasing or the test fails.
bool strictly_increasing(const RunDoc& doc) {
    for (std::size_t i = 1; i < doc.table.row_count(); ++i)
        if (!(doc.table.row(i)[0].number > doc.table.row(i - 1)[0].number)) return false;
    return true;
}

// The run folder goes away (an unmounted share) and a file takes its place: nothing can be
// written there, whoever runs the test.
void block_runs_folder() {
    QVERIFY(QDir().rename(RUNS_DIR, RUNS_DIR + QStringLiteral(".weg")));
    QFile blocker(RUNS_DIR);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
}

void unblock_runs_folder() {
    QVERIFY(QFile::remove(RUNS_DIR));
    QVERIFY(QDir().rename(RUNS_DIR + QStringLiteral(".weg"), RUNS_DIR));
}

// The child: a window on the simulator that records and tells its count until it is killed.
int run_child() {
    MemoryTokenStore* tokens = new MemoryTokenStore(true);
    MainWindow w(qEnvironmentVariable(CHILD_PORT), 1, 0.01, true,
                 new QSettings(qEnvironmentVariable(CHILD_SETTINGS), QSettings::IniFormat), tokens);
    if (!connect_to(w)) return 3;
    w._start_recording(QStringLiteral("Absturz „%1“"));
    QTimer tell;
    QObject::connect(&tell, &QTimer::timeout, [&w] {
        // Whole milliseconds: the locale's decimal comma would not read back.
        std::printf("rows %lld %lld\n", static_cast<long long>(w.recorded_rows()),
                    static_cast<long long>(Client::monotonic() * 1000.0));
        std::fflush(stdout);
    });
    tell.start(50);
    return QApplication::exec();
}

} // namespace

class TestRecordingCrash : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        qunsetenv("TUNLOK_TOKEN");
        qputenv("TUNLOK_TOKEN_FILE", QByteArray("/nonexistent/kelvra-test-token"));
        QVERIFY(RUNS_DIR.endsWith(QStringLiteral("runs-crash")));
    }
    void init() {
        QDir(RUNS_DIR + QStringLiteral(".weg")).removeRecursively(); // left by a blocked folder
        reset_runs_folder();
    }
    void cleanupTestCase() {
        QDir(RUNS_DIR).removeRecursively();
        QDir(RUNS_DIR + QStringLiteral(".weg")).removeRecursively();
    }

    // Killed with SIGKILL mid-recording, the program loses at most the last second: started
    // again on the same folder, the run is back in the history.
    void a_killed_recording_is_recovered() {
        SimProcess sim({"--pty"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        QTemporaryDir dir;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(CHILD_PORT), sim.pty());
        env.insert(QString::fromLatin1(CHILD_SETTINGS), dir.filePath(QStringLiteral("settings.ini")));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted(20000));

        // The rows the child had captured at a moment of its clock; killed once its clock is
        // more than a second past that moment, every one of them must be on the disk.
        qint64 safe_rows = -1;
        double safe_at = 0;
        bool killed = false;
        QDeadlineTimer deadline(120000);
        while (!killed && !deadline.hasExpired()) {
            if (!child.canReadLine() && !child.waitForReadyRead(1000)) {
                QVERIFY2(child.state() == QProcess::Running, "the recording child ended by itself");
                continue;
            }
            while (child.canReadLine()) {
                const QList<QByteArray> parts = child.readLine().trimmed().split(' ');
                if (parts.size() != 3 || parts[0] != "rows") continue;
                const qint64 rows = parts[1].toLongLong();
                const double at = double(parts[2].toLongLong()) / 1000.0;
                if (safe_rows < 0 && rows >= 100) {
                    safe_rows = rows;
                    safe_at = at;
                } else if (safe_rows >= 0 && at > safe_at + 1.2) {
                    child.kill(); // SIGKILL: no handler, no flush, no closeEvent
                    killed = true;
                    break;
                }
            }
        }
        QVERIFY(killed);
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY(list_runs().empty());
        QCOMPARE(list_journals(RUNS_DIR).size(), 1);

        WindowFixture f;
        MainWindow& w = f.open(QStringLiteral("/dev/ttyUSB0"));
        const std::vector<RunEntry> runs = list_runs();
        QCOMPARE(int(runs.size()), 1);
        QCOMPARE(runs.front().meta.name.value_or(""), QStringLiteral("Absturz „%1“ (wiederhergestellt)"));
        const qint64 stored = runs.front().meta.samples.value_or(0);
        QVERIFY2(stored >= safe_rows, qPrintable(QStringLiteral("%1 < %2").arg(stored).arg(safe_rows)));
        const RunDoc doc = load_run(runs.front().path);
        QVERIFY(strictly_increasing(doc));
        QVERIFY(list_journals(RUNS_DIR).isEmpty());
        QVERIFY(QDir(RUNS_DIR).entryList({QStringLiteral("*.lock")}, QDir::Files).isEmpty());
        QCOMPARE(w.history->runs().size(), std::size_t(1));
        const QString told = QString::asprintf("Aufnahme „Absturz „%%1““ wiederhergestellt: %lld Punkte.",
                                               static_cast<long long>(stored));
        QCOMPARE(f.texts().count(told), 1);
        // Listing again tells nothing more.
        w.history->reload();
        QCOMPARE(f.texts().count(told), 1);
    }

    // "Leeren" and a new connection during a recording leave its time axis whole.
    void the_recording_keeps_its_time_axis() {
        SimProcess sim({"--pty"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        WindowFixture f;
        MainWindow& w = f.open(sim.pty(), 1, 0.01, true);
        QVERIFY(connect_to(w));
        answer_text(QStringLiteral("Achse"));
        history_button(w.history, "record")->click();
        QVERIFY(w.recording());
        QTRY_VERIFY_WITH_TIMEOUT(w.recorded_rows() >= 1, 20000);
        const double first_seen = Client::monotonic();
        QTRY_VERIFY_WITH_TIMEOUT(w.recorded_rows() >= 150, 30000);
        w.clear_btn->click();
        const double cleared = Client::monotonic();
        qint64 rows = w.recorded_rows();
        QTRY_VERIFY_WITH_TIMEOUT(w.recorded_rows() >= rows + 20, 20000);
        disconnect_from(w);
        QVERIFY(connect_to(w));
        rows = w.recorded_rows();
        QTRY_VERIFY_WITH_TIMEOUT(w.recorded_rows() >= rows + 20, 20000);
        history_button(w.history, "record")->click();
        const double stopped = Client::monotonic();

        const std::vector<RunEntry> runs = list_runs();
        QCOMPARE(int(runs.size()), 1);
        const RunDoc doc = load_run(runs.front().path);
        QVERIFY(strictly_increasing(doc));
        const double first = doc.table.row(0)[0].number;
        const double last = doc.table.row(doc.table.row_count() - 1)[0].number;
        const double duration = runs.front().meta.duration_s.value_or(-1);
        QCOMPARE(duration, std::round((last - first) * 1000.0) / 1000.0);
        // The first row came before it was seen and the last before the stop: the recorded
        // time lies within that span, and reaches past the clear.
        QVERIFY2(duration <= stopped - first_seen + 1.0, qPrintable(QString::number(duration)));
        QVERIFY2(duration >= cleared - first_seen, qPrintable(QString::number(duration)));
    }

    // A run folder that cannot be written at "Stopp": the journal stays, the history panel's
    // retry (still there after newer events took the strip's button) stores from it.
    void a_failed_save_keeps_the_journal() {
        SimProcess sim({"--pty"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        WindowFixture f;
        MainWindow& w = f.open(sim.pty(), 1, 0.01, true);
        QVERIFY(connect_to(w));
        answer_text(QStringLiteral("Lauf %1 ohne Ordner"));
        history_button(w.history, "record")->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.recorded_rows() >= 60, 20000);
        const QString journal = w.capture()->journal_path();
        QVERIFY(QFileInfo::exists(journal));
        block_runs_folder();
        history_button(w.history, "record")->click();
        QCOMPARE(f.last_event()->level, Level::FAULT);
        QVERIFY(f.last_event()->text.startsWith(QStringLiteral("Speichern fehlgeschlagen: ")));
        QCOMPARE(w.unsaved_runs(), 1);
        const QString kept = RUNS_DIR + QStringLiteral(".weg/") + QFileInfo(journal).fileName();
        const qint64 rows = qint64(read_journal(kept).rows.size());
        QVERIFY(rows >= 60);

        QPushButton* retry = history_button(w.history, "retry_save");
        QVERIFY(retry && !retry->isHidden());
        w._post(Event(Level::INFO, QStringLiteral("Etwas Neueres")));
        QVERIFY(w.notices->action_button()->isHidden());
        unblock_runs_folder();
        retry->click();
        QCOMPARE(f.last_event()->text, QStringLiteral("Gespeichert: Lauf %1 ohne Ordner (") +
                                           QString::number(rows) + QStringLiteral(" Punkte)"));
        QVERIFY(retry->isHidden());
        QCOMPARE(w.unsaved_runs(), 0);
        const std::vector<RunEntry> runs = list_runs();
        QCOMPARE(int(runs.size()), 1);
        QCOMPARE(runs.front().meta.samples.value_or(0), rows);
        QVERIFY(!QFileInfo::exists(journal));
    }

    // Closed with the run still unsaved, the program starts again and finds it.
    void an_unsaved_run_survives_closing() {
        SimProcess sim({"--pty"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        {
            WindowFixture f;
            MainWindow& w = f.open(sim.pty(), 1, 0.01, true);
            QVERIFY(connect_to(w));
            answer_text(QStringLiteral("Über Nacht"));
            history_button(w.history, "record")->click();
            QTRY_VERIFY_WITH_TIMEOUT(w.recorded_rows() >= 40, 20000);
            block_runs_folder();
            history_button(w.history, "record")->click();
            QCOMPARE(w.unsaved_runs(), 1);
            QVERIFY(w.close()); // the save at closing fails too
        }
        unblock_runs_folder();
        WindowFixture f;
        f.open(QStringLiteral("/dev/ttyUSB0"));
        const std::vector<RunEntry> runs = list_runs();
        QCOMPARE(int(runs.size()), 1);
        QCOMPARE(runs.front().meta.name.value_or(""), QStringLiteral("Über Nacht (wiederhergestellt)"));
        QVERIFY(runs.front().meta.samples.value_or(0) >= 40);
        QVERIFY(f.posted_starting(QStringLiteral("Aufnahme „Über Nacht“ wiederhergestellt: ")));
        QVERIFY(list_journals(RUNS_DIR).isEmpty());
    }

    // A journal that cannot be made is said at once; the rows are kept in memory.
    void an_unwritable_folder_is_told_at_once() {
        SimProcess sim({"--pty"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        WindowFixture f;
        MainWindow& w = f.open(sim.pty(), 1, 0.01, true);
        QVERIFY(connect_to(w));
        block_runs_folder();
        answer_text(QStringLiteral("Ohne Journal"));
        history_button(w.history, "record")->click();
        QTRY_VERIFY_WITH_TIMEOUT(f.posted_starting(QStringLiteral("Aufnahme wird nicht gesichert: ")), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(w.recorded_rows() >= 30, 20000);
        unblock_runs_folder();
        history_button(w.history, "record")->click();
        const std::vector<RunEntry> runs = list_runs();
        QCOMPARE(int(runs.size()), 1);
        QVERIFY(runs.front().meta.samples.value_or(0) >= 30);
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(CHILD_PORT)) return run_child();
    TestRecordingCrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_recording_crash.moc"
