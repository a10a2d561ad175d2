// kelvra-run as the operator starts it, against the simulator as a child process: recipes
// run to the end over the pty and the tunnel, aborted by the board, interrupted, failing a
// step, repeating a block, and refused before anything is opened.
#include "link/registers.h"
#include "runs/runs.h"
#include "support/sim_process.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <csignal>
#include <functional>

using namespace kelvra;
using kelvra::testing::SimProcess;

namespace {

constexpr int LONG_MS = 120000; // ASan builds on a loaded machine: generous

// The runner as a child: its JSON lines (it writes them when stdout is no terminal).
class Runner {
public:
    // The child gets the caller's environment with its key and session bus address removed and its
    // home, configuration and runs moved into the test's folder, so nothing personal affects the
    // result. Entries of extra_env are applied last and win, which is how a test hands the key
    // back in.
    Runner(const QTemporaryDir& dir, const QStringList& args, const QMap<QString, QString>& extra_env = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("TUNLOK_TOKEN"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("KELVRA_RUNS_DIR"), dir.filePath(QStringLiteral("runs")));
        env.insert(QStringLiteral("TUNLOK_TOKEN_FILE"), dir.filePath(QStringLiteral("no-key-here")));
        for (auto it = extra_env.begin(); it != extra_env.end(); ++it)
            env.insert(it.key(), it.value());
        // Environment and working directory take effect only when set before start(). The working
        // directory also makes a relative export folder end up inside the temporary one.
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir.path());
        process.start(qEnvironmentVariable("KELVRA_RUN"), args);
    }
    // A failed check returns from the test early and may leave the runner in a hold of 600 s.
    // Tests declare the simulator before the runner, so the runner is killed here while its port
    // still exists.
    ~Runner() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // Waits for an event line of this kind that satisfies `accept`.
    bool wait_for(const QString& kind, const std::function<bool(const QJsonObject&)>& accept = {}) {
        QDeadlineTimer deadline(LONG_MS);
        // Every call scans from the first event again, so a line that arrived earlier, even before
        // finish(), is still found. Two calls for the same kind may therefore match the same line.
        std::size_t seen = 0;
        for (;;) {
            pump();
            for (; seen < std::size_t(events.size()); ++seen) {
                const QJsonObject& e = events[qsizetype(seen)];
                if (e.value(QStringLiteral("event")).toString() == kind && (!accept || accept(e)))
                    return true;
            }
            // Checked after pump() and the scan, so the last lines of a runner that has just
            // exited are looked at before giving up.
            if (process.state() == QProcess::NotRunning || deadline.hasExpired()) return false;
            // Besides pausing, this lets QProcess read the pipes without an event loop. The short
            // limit brings the loop back to the deadline check when the runner is silent.
            process.waitForReadyRead(100);
        }
    }
    // Gives -1 for a timeout or for death by a signal, a value no test expects, so those cannot
    // pass as a regular exit code. Call it once and while the runner is still running:
    // waitForFinished() also returns false for a process that has already ended.
    int finish() {
        if (!process.waitForFinished(LONG_MS)) return -1;
        pump();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    QString log() const {
        return QString::fromUtf8(out) + QStringLiteral("\n--- stderr:\n") + QString::fromUtf8(err);
    }
    // An empty object when nothing was printed, so lookups in a failing test give empty values
    // instead of reading past the list.
    QJsonObject last() const { return events.isEmpty() ? QJsonObject() : events.last(); }

    QProcess process;
    // One entry per complete output line. A line that is not a JSON object becomes an empty entry,
    // so last() reflects the last line even if it could not be parsed.
    QList<QJsonObject> events;
    QByteArray out;
    QByteArray err;

private:
    // Reads whatever has arrived and splits it at line ends. If a read stops in the middle of a
    // line, the rest stays in buffer_ until its newline comes: two lines of which the second is
    // cut give one event now and the other on a later call.
    void pump() {
        err += process.readAllStandardError();
        buffer_ += process.readAllStandardOutput();
        qsizetype end;
        while ((end = buffer_.indexOf('\n')) >= 0) {
            const QByteArray line = buffer_.left(end);
            out += line + '\n';
            buffer_.remove(0, end + 1);
            events << QJsonDocument::fromJson(line).object();
        }
    }
    QByteArray buffer_;
};

// Writes the recipe as UTF-8 and returns its path, or an empty string if the file cannot be
// opened. The file is closed when the function returns, so the content is on disk before a runner
// is started on it.
QString write_recipe(const QTemporaryDir& dir, const QString& text,
                     const QString& name = QStringLiteral("rezept.toml")) {
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(text.toUtf8());
    return f.fileName();
}

// The stored runs of the test's run folder.
std::vector<RunEntry> runs_in(const QTemporaryDir& dir) {
    // Has to name the same folder that Runner passes in KELVRA_RUNS_DIR. Otherwise the tests
    // expecting no stored run would pass without checking anything.
    return list_runs(dir.filePath(QStringLiteral("runs")));
}

// The setpoint column of a stored run, as raw tenths of an ampere.
QList<int> setpoints(const RunDoc& doc) {
    // The run must have a setpoint column: indexOf() gives -1 for a missing one, and that is not a
    // valid index in the loop below.
    const qsizetype col = doc.table.columns.indexOf(QStringLiteral("setpoint"));
    QList<int> out;
    // The table holds amperes as floating point. Rounding after the factor of ten gives exact
    // integers to compare, for example 1.5 A as 15.
    for (std::size_t i = 0; i < doc.table.row_count(); ++i)
        out << int(std::lround(doc.table.row(i)[std::size_t(col)].number * 10));
    return out;
}

// The setpoint column with repeats squeezed out: 10, 20, 0 for a run that set 1, 2, 0 A. The
// board's 0 from before the first write may open the run; it is left out.
QList<int> levels(const QList<int>& column) {
    // A column of 0, 0, 10, 10, 20, 20, 0 becomes 0, 10, 20, 0 and then loses its leading 0. Only
    // changes count, so the result does not depend on how many samples a slow machine records per
    // step.
    QList<int> out;
    for (int v : column)
        if (out.isEmpty() || out.last() != v) out << v;
    if (!out.isEmpty() && out.first() == 0) out.removeFirst();
    return out;
}

// The name carries a "%1" and umlauts to show that it passes unchanged through output and storage.
// The timed parts add up to 1.0 + 1.0 + 0.3 = 2.3 s, the total the dry run expects, so a change
// here affects two tests.
const char* const THREE_STEPS = R"(name = "Prüfung %1 ü"
rate_hz = 25

[parameters]
breakthrough = 3.5
tune_ki = 60
direction = "A"

[limits]
abort_on = ["MEAS_FAULT"]

[[step]]
set_a = 1.0
hold_s = 1.0

[[step]]
ramp_to_a = 2.0
over_s = 1.0

[[step]]
set_a = 0.0
hold_s = 0.3

[export]
formats = ["xlsx", "csv"]
folder = "exporte"
)";

} // namespace

// The exit codes are part of what is tested: 0 for a completed recipe or plan, 1 for a refusal
// before the run, 2 for a bad recipe or command line, 3 when the board or the connection ends it,
// 4 for a step that does not settle and 130 for a signal.
class TestRun : public QObject {
    Q_OBJECT
private slots:
    // A skip raised in initTestCase() skips the whole class, so a build without the simulator or
    // the runner reports skipped tests and not failures.
    void initTestCase() {
        if (SimProcess::binary().isEmpty() || qEnvironmentVariable("KELVRA_RUN").isEmpty())
            QSKIP("KELVRA_SIM or KELVRA_RUN not set");
    }

    void three_steps_data() {
        QTest::addColumn<bool>("tunnel");
        QTest::newRow("pty") << false;
        QTest::newRow("tunnel with a key") << true;
    }
    void three_steps() {
        QFETCH(bool, tunnel);
        QTemporaryDir dir;
        // The key contains a placeholder and a letter outside ASCII, so it also shows that neither
        // formatting nor encoding changes it on the way to the tunnel.
        const QString key = QStringLiteral("schlüssel-%1");
        // Port 0 lets the system choose a free one, which keeps parallel test runs apart. The
        // chosen number is read back from the simulator after its start.
        SimProcess sim(tunnel ? QStringList{"--tunnel", "127.0.0.1:0", "--key", key} : QStringList{"--pty"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        const QString recipe = write_recipe(dir, QString::fromUtf8(THREE_STEPS));
        const QString port = tunnel ? QStringLiteral("127.0.0.1:%1").arg(sim.tunnel_port()) : sim.pty();
        QMap<QString, QString> env;
        // The key travels in the environment and not as an argument, and reaches the runner
        // because extra_env is applied after Runner has removed the inherited one.
        if (tunnel) env.insert(QStringLiteral("TUNLOK_TOKEN"), key);
        Runner run(dir, {recipe, "--port", port}, env);
        QCOMPARE(run.finish(), 0);
        QCOMPARE(run.last().value("event").toString(), QStringLiteral("end"));
        QCOMPARE(run.last().value("status").toInt(), 0);
        // Checks both streams, since the key could slip into a progress line as well as into an
        // error message.
        QVERIFY2(!run.out.contains(key.toUtf8()) && !run.err.contains(key.toUtf8()), "the key was shown");

        // The board holds the recipe's parameters and was left without current.
        QCOMPARE(sim.get("breakthrough"), 35);
        QCOMPARE(sim.get("tune_ki"), 60);
        QCOMPARE(sim.get("direction"), 0);
        QCOMPARE(sim.get("setpoint"), 0);

        const std::vector<RunEntry> runs = runs_in(dir);
        QCOMPARE(runs.size(), std::size_t(1));
        const RunDoc doc = load_run(runs[0].path);
        QCOMPARE(QString::fromStdString(doc.meta["name"].get<std::string>()), QStringLiteral("Prüfung %1 ü"));
        // The run keeps the bare file name of the recipe, without the temporary folder it was read
        // from.
        QCOMPARE(doc.meta["recipe"].get<std::string>(), std::string("rezept.toml"));
        QCOMPARE(doc.meta["end"].get<std::string>(), std::string("Rezept vollständig ausgeführt"));
        const auto& steps = doc.meta["steps"];
        QCOMPARE(steps.size(), std::size_t(3));
        QCOMPARE(steps[0]["kind"].get<std::string>(), std::string("set"));
        QCOMPARE(steps[1]["kind"].get<std::string>(), std::string("ramp"));
        QCOMPARE(steps[2]["kind"].get<std::string>(), std::string("set"));
        // Only lower bounds: the first hold and the ramp take at least 1 s each, while a loaded
        // machine may take longer.
        QVERIFY(steps[1]["t"].get<double>() >= 1.0 &&
                steps[2]["t"].get<double>() >= steps[1]["t"].get<double>() + 1.0);
        // The ramp shows no values between 10 and 20 because the setpoint register gets the target
        // at once and the board limits the rise itself.
        QCOMPARE(levels(setpoints(doc)), (QList<int>{10, 20, 0}));

        // Exports named after the run file, in the recipe's folder.
        const QString stem = QFileInfo(runs[0].path).completeBaseName();
        for (const char* suffix : {".xlsx", ".csv"}) {
            const QFileInfo f(dir.filePath(QStringLiteral("exporte/") + stem + QLatin1String(suffix)));
            QVERIFY2(f.isFile() && f.size() > 0, qPrintable(f.filePath()));
        }
    }

    // The hold of 600 s is longer than the 120 s a test waits, so the runner can end in time only
    // through the abort. The 0 A on the board afterwards comes from its stop, not from the
    // recipe's second step.
    void overcurrent_in_a_hold_aborts() {
        QTemporaryDir dir;
        SimProcess sim({"--pty"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        const QString recipe =
            write_recipe(dir, QStringLiteral("name = \"Überstrom\"\n[limits]\nabort_on = [\"OVERCURRENT\"]\n"
                                             "[[step]]\nset_a = 2.0\nhold_s = 600\n[[step]]\nset_a = 0.0\n"));
        Runner run(dir, {recipe, "--port", sim.pty()});
        QVERIFY2(run.wait_for("step"), qPrintable(run.log()));
        // Only a regulated run can trip.
        QDeadlineTimer regulating(LONG_MS);
        while (sim.get("reg_phase") != PHASE_REGULATE && !regulating.hasExpired())
            QTest::qWait(50);
        QCOMPARE(sim.command("overcurrent"), QStringLiteral("ok"));
        QCOMPARE(run.finish(), 3);
        QCOMPARE(sim.get("setpoint"), 0);
        const QString reason = run.last().value("reason").toString();
        QVERIFY2(reason.contains(QStringLiteral("OVERCURRENT")), qPrintable(run.log()));
        const std::vector<RunEntry> runs = runs_in(dir);
        QCOMPARE(runs.size(), std::size_t(1));
        const RunDoc doc = load_run(runs[0].path);
        // The reason in the last output line and the one stored with the run have to be the same
        // text, so both records tell the operator the same thing.
        QCOMPARE(QString::fromStdString(doc.meta["end"].get<std::string>()), reason);
        QVERIFY(setpoints(doc).contains(20));
        // The trip is in the recorded status words.
        const qsizetype col = doc.table.columns.indexOf(QStringLiteral("status"));
        // One row with the bit set is enough. The status is stored as a number like the other
        // columns and has to become an integer again before it can be masked.
        bool tripped = false;
        for (std::size_t i = 0; i < doc.table.row_count(); ++i)
            tripped |= (qint64(doc.table.row(i)[std::size_t(col)].number) & STATUS_OVERCURRENT) != 0;
        QVERIFY(tripped);
    }

    void sigint_in_a_ramp_stops() {
        QTemporaryDir dir;
        SimProcess sim({"--pty"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        const QString recipe = write_recipe(dir, QStringLiteral("name = \"Abbruch\"\n[[step]]\nset_a = 1.0\n"
                                                                "[[step]]\nramp_to_a = 3.0\nover_s = 600\n"));
        Runner run(dir, {recipe, "--port", sim.pty()});
        QVERIFY2(run.wait_for("step",
                              [](const QJsonObject& e) {
                                  // The first step also sends a "step" event, so without this
                                  // filter the signal could arrive before the ramp has begun.
                                  return e.value("kind").toString() == QStringLiteral("ramp");
                              }),
                 qPrintable(run.log()));
        // The board's ramp register carries the step's rate meanwhile: 2 A in 600 s.
        QDeadlineTimer rising(LONG_MS);
        while (sim.get("setpoint") != 30 && !rising.hasExpired())
            QTest::qWait(50);
        // 2 A in 600 s is 0.2 A/min, or 2 counts. The register is read as soon as the target shows
        // 30, so the rate has to be in place by the time the target is written.
        QCOMPARE(sim.get("ramp"), 2);
        ::kill(pid_t(run.process.processId()), SIGINT);
        // 130 is the shell's convention of 128 plus signal number 2. A runner killed by the signal
        // would give -1 from finish(), so this value shows that it handled the signal and exited
        // by itself.
        QCOMPARE(run.finish(), 130);
        QCOMPARE(sim.get("setpoint"), 0);
        QCOMPARE(sim.get("ramp"), 0); // put back as found
        // An interrupted run is stored like a completed one, so its measurements are kept.
        QCOMPARE(runs_in(dir).size(), std::size_t(1));
        QVERIFY2(run.last().value("reason").toString().contains(QStringLiteral("Strg+C")),
                 qPrintable(run.log()));
    }

    // The end of a terminal or ssh session (SIGHUP) and a plain kill (SIGTERM) stop the cell
    // like Ctrl-C; the runner must not die of them with the current on.
    void a_signal_in_a_hold_stops_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("said");
        QTest::newRow("SIGTERM") << int(SIGTERM) << QStringLiteral("SIGTERM");
        QTest::newRow("SIGHUP") << int(SIGHUP) << QStringLiteral("SIGHUP");
    }
    void a_signal_in_a_hold_stops() {
        QFETCH(int, signal);
        QFETCH(QString, said);
        QTemporaryDir dir;
        SimProcess sim({"--pty"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        const QString recipe =
            write_recipe(dir, QStringLiteral("name = \"Signal\"\n[[step]]\nset_a = 1.0\nhold_s = 600\n"));
        Runner run(dir, {recipe, "--port", sim.pty()});
        QVERIFY2(run.wait_for("step"), qPrintable(run.log()));
        QDeadlineTimer energized(LONG_MS);
        while (sim.get("setpoint") != 10 && !energized.hasExpired())
            QTest::qWait(50);
        // The wait loop also ends at its deadline. This check fails the test in that case, so the
        // signal is not sent to a runner that has no current on yet.
        QCOMPARE(sim.get("setpoint"), 10);
        ::kill(pid_t(run.process.processId()), signal);
        // SIGTERM and SIGHUP share the code of Ctrl-C and do not get 143 or 129. Only the reason
        // tells which signal it was.
        QCOMPARE(run.finish(), 130);
        QCOMPARE(sim.get("setpoint"), 0);
        QVERIFY2(run.last().value("reason").toString().contains(said), qPrintable(run.log()));
        QCOMPARE(runs_in(dir).size(), std::size_t(1));
    }

    // A reader of the progress lines that goes away (a pipe into `head`, a killed `tee`)
    // leaves the runner without an audience, not dead with the cell on.
    void a_closed_output_pipe_does_not_kill_the_runner() {
        QTemporaryDir dir;
        SimProcess sim({"--pty"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        const QString recipe = write_recipe(
            dir, QStringLiteral(
                     "name = \"Leser weg\"\n[[step]]\nset_a = 1.0\nhold_s = 3\n[[step]]\nset_a = 0.5\n"));
        // The shell's own exit status would not be the runner's, so the script writes the runner's
        // status to this file. bash is needed for PIPESTATUS and waits for the whole pipeline
        // before it gets to the echo.
        const QString status = dir.filePath(QStringLiteral("status"));
        QProcess shell;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("KELVRA_RUNS_DIR"), dir.filePath(QStringLiteral("runs")));
        shell.setProcessEnvironment(env);
        shell.setWorkingDirectory(dir.path());
        // head leaves after the first step has started; the runner writes on into the void.
        shell.start(QStringLiteral("bash"),
                    {QStringLiteral("-c"),
                     QStringLiteral("\"$0\" \"$1\" --port \"$2\" | grep -m1 '\"event\":\"step\"' >/dev/null; "
                                    "echo \"${PIPESTATUS[0]}\" > \"$3\""),
                     qEnvironmentVariable("KELVRA_RUN"), recipe, sim.pty(), status});
        QVERIFY(shell.waitForFinished(LONG_MS));
        QFile f(status);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // A runner killed by SIGPIPE would leave 141 here, 128 plus 13. The 0 shows that it went
        // through the recipe to its end without a reader.
        QCOMPARE(f.readAll().trimmed(), QByteArray("0"));
        // The recipe ends at 0.5 A, so the 0 on the board comes from the runner switching off at
        // the end.
        QCOMPARE(sim.get("setpoint"), 0);
        QCOMPARE(runs_in(dir).size(), std::size_t(1));
    }

    // A board found carrying a setpoint (left on by the window, set by someone else) is
    // stopped on the way out although the recipe itself has not written one yet.
    void a_board_energized_by_someone_else_is_stopped() {
        // The recipe consists of a hold alone and writes no setpoint, so the 3 A set below can
        // only come from outside.
        QTemporaryDir dir;
        SimProcess sim({"--pty"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        const QString recipe =
            write_recipe(dir, QStringLiteral("name = \"Fremd\"\n[[step]]\nhold_s = 600\n"));
        Runner run(dir, {recipe, "--port", sim.pty()});
        QVERIFY2(run.wait_for("step"), qPrintable(run.log()));
        QCOMPARE(sim.command("set setpoint 30"), QStringLiteral("ok"));
        // The runner notices a setpoint it did not write and ends the recipe.
        QCOMPARE(run.finish(), 3);
        QCOMPARE(sim.get("setpoint"), 0);
    }

    void a_step_that_cannot_settle_fails() {
        QTemporaryDir dir;
        // The knee of 12 keeps the step from settling within its 2 s, so the failure does not
        // depend on how fast the machine is.
        SimProcess sim({"--pty", "--knee", "12"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        const QString recipe = write_recipe(
            dir, QStringLiteral("name = \"Knie\"\n[[step]]\nstep_to_a = 1.0\nsettle_within_s = 2\n"));
        Runner run(dir, {recipe, "--port", sim.pty()});
        // Has a code of its own, apart from the 3 for an abort, so a script can tell a step that
        // did not settle from a stop caused by the board.
        QCOMPARE(run.finish(), 4);
        QCOMPARE(sim.get("setpoint"), 0);
        QVERIFY2(run.last().value("reason").toString().contains(QStringLiteral("nicht eingeschwungen")),
                 qPrintable(run.log()));
    }

    void a_block_repeats() {
        QTemporaryDir dir;
        SimProcess sim({"--pty"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        const QString recipe =
            write_recipe(dir, QStringLiteral("name = \"Zyklen\"\n[[step]]\nrepeat = 3\n"
                                             "[[step.steps]]\nset_a = 1.5\nhold_s = 0.4\n"
                                             "[[step.steps]]\nset_a = 0.0\nhold_s = 0.4\n"));
        Runner run(dir, {recipe, "--port", sim.pty()});
        QCOMPARE(run.finish(), 0);
        const std::vector<RunEntry> runs = runs_in(dir);
        QCOMPARE(runs.size(), std::size_t(1));
        // Three cycles of 1.5 A and 0 A. The zeros inside must survive, which is why levels()
        // drops only a leading 0.
        QCOMPARE(levels(setpoints(load_run(runs[0].path))), (QList<int>{15, 0, 15, 0, 15, 0}));
        int cycles = 0;
        // Takes the highest cycle number in the step events. Cycles count from 1, so three repeats
        // end at 3, and an event without the field counts as 0.
        for (const QJsonObject& e : run.events)
            if (e.value("event").toString() == QStringLiteral("step"))
                cycles = std::max(cycles, e.value("cycle").toInt());
        QCOMPARE(cycles, 3);
    }

    void a_lost_connection_ends_the_recipe_and_the_stop_goes_through_a_new_one() {
        QTemporaryDir dir;
        // The runner is given the link and not the pty behind it. The link's path stays the same
        // when the board gets a new port, so opening it again leads to the new one.
        const QString link = dir.filePath(QStringLiteral("prüfstand"));
        SimProcess sim({"--link", link});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        const QString recipe =
            write_recipe(dir, QStringLiteral("name = \"Weg\"\n[[step]]\nset_a = 1.0\nhold_s = 600\n"));
        Runner run(dir, {recipe, "--port", link});
        QVERIFY2(run.wait_for("step"), qPrintable(run.log()));
        QDeadlineTimer energized(LONG_MS);
        while (sim.get("setpoint") != 10 && !energized.hasExpired())
            QTest::qWait(50);
        // The port vanishes under the runner; the link then points at the board's new one.
        QVERIFY(sim.command("hangup").startsWith(QStringLiteral("ok")));
        // The runner still exits with 3 after reconnecting: the new connection serves to stop the
        // board, not to resume the recipe. The event checks below work after the exit because
        // wait_for() scans from the start.
        QCOMPARE(run.finish(), 3);
        QVERIFY2(run.wait_for("reconnected"), qPrintable(run.log()));
        // Requires a confirmed stop, since an event without confirmation would not show that the
        // board took the write.
        QVERIFY2(run.wait_for("stopped", [](const QJsonObject& e) { return e.value("confirmed").toBool(); }),
                 qPrintable(run.log()));
        const QString reason = run.last().value("reason").toString();
        QVERIFY2(reason.startsWith(QStringLiteral("Verbindung verloren")) &&
                     reason.contains(QStringLiteral("Wiederverbindung")),
                 qPrintable(run.log()));
        QCOMPARE(sim.get("setpoint"), 0);
        const std::vector<RunEntry> runs = runs_in(dir);
        QCOMPARE(runs.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(load_run(runs[0].path).meta["end"].get<std::string>()), reason);
    }

    // The refusal has to name both the cause, the watchdog, and the option that overrides it. It
    // comes before any setpoint is written and before a run file is created.
    void old_firmware_is_refused() {
        QTemporaryDir dir;
        SimProcess sim({"--pty", "--fw", "1.02"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        const QString recipe = write_recipe(dir, QStringLiteral("name = \"Alt\"\n[[step]]\nset_a = 1.0\n"));
        Runner run(dir, {recipe, "--port", sim.pty()});
        QCOMPARE(run.finish(), 1);
        QVERIFY2(run.last().value("reason").toString().contains(QStringLiteral("watchdog")),
                 qPrintable(run.log()));
        QVERIFY2(run.last().value("reason").toString().contains(QStringLiteral("--unattended-ok")),
                 qPrintable(run.log()));
        QCOMPARE(sim.get("setpoint"), 0);
        QCOMPARE(runs_in(dir).size(), std::size_t(0));
    }

    // Needs no simulator: the missing key is the expected error, not a failed connection to port
    // 1. It relies on Runner removing the inherited key and pointing the key file at a path that
    // does not exist.
    void no_key_for_the_tunnel() {
        QTemporaryDir dir;
        const QString recipe =
            write_recipe(dir, QStringLiteral("name = \"Tunnel\"\n[[step]]\nset_a = 1.0\n"));
        Runner run(dir, {recipe, "--port", "127.0.0.1:1"});
        QCOMPARE(run.finish(), 1);
        QVERIFY2(run.err.contains("TUNLOK_TOKEN") && run.err.contains("no access key"),
                 qPrintable(run.log()));
    }

    // The places are only the part after the path, since the temporary folder differs per run. The
    // syntax row pins just the line, because the column is up to the TOML parser.
    void bad_recipes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("place");
        QTest::newRow("syntax error") << "name = \"Lauf\n"
                                      << ":1:";
        QTest::newRow("unknown key") << "name = \"Lauf\"\n[[step]]\nset_a = 1.0\nseconds = 2\n"
                                     << ":4:1: unknown key";
        QTest::newRow("out of range") << "name = \"Lauf\"\n[[step]]\nset_a = 13.0\n"
                                      << ":3:9: set_a = 13";
        QTest::newRow("empty steps") << "name = \"Lauf\"\nstep = []\n"
                                     << ":2:8: step:";
        QTest::newRow("two actions")
            << "name = \"Lauf\"\n[[step]]\nset_a = 1.0\nstep_to_a = 2.0\nsettle_within_s = 1\n"
            << ":2:1: a step does exactly one thing";
        QTest::newRow("nested repeat")
            << "name = \"Lauf\"\n[[step]]\nrepeat = 2\n[[step.steps]]\nrepeat = 2\n"
               "[[step.steps.steps]]\nhold_s = 1\n"
            << ":5:10: a repeat block cannot hold";
    }
    void bad_recipes() {
        QFETCH(QString, text);
        QFETCH(QString, place);
        QTemporaryDir dir;
        // The file name has a space and a "%1", so a message that formats the path carelessly
        // would no longer start with it.
        const QString recipe = write_recipe(dir, text, QStringLiteral("schlecht %1.toml"));
        Runner run(dir, {recipe, "--port", "/dev/null"});
        // /dev/null is no board, so trying to open it would end differently. Code 2 with empty
        // output shows that the recipe was refused first.
        QCOMPARE(run.finish(), 2);
        QVERIFY2(run.err.startsWith((recipe + place).toUtf8()), qPrintable(run.log()));
        QVERIFY(run.out.isEmpty());
        QCOMPARE(runs_in(dir).size(), std::size_t(0));
    }

    void dry_run_prints_the_plan() {
        QTemporaryDir dir;
        const QString recipe = write_recipe(dir, QString::fromUtf8(THREE_STEPS));
        // The port does not exist, so the plan can only succeed if a dry run leaves the port
        // alone.
        Runner run(dir, {recipe, "--dry-run", "--port", "/dev/nonexistent"});
        QCOMPARE(run.finish(), 0);
        QCOMPARE(run.last().value("event").toString(), QStringLiteral("plan"));
        // 1.0 s hold, 1.0 s ramp and 0.3 s hold; setting a value adds no time of its own. QCOMPARE
        // allows a small tolerance for doubles, so the sum need not match to the last bit.
        QCOMPARE(run.last().value("total_s").toDouble(), 2.3);
        QVERIFY2(run.out.contains("Gesamtdauer"), qPrintable(run.log()));
        QCOMPARE(runs_in(dir).size(), std::size_t(0));
    }

    void bad_command_line() {
        QTemporaryDir dir;
        // 0 lies outside the slave range of 1 to 247, and x.toml does not exist in the folder. The
        // usage text shows that the arguments were refused before the recipe was looked for.
        Runner run(dir, {"--slave", "0", "x.toml"});
        QCOMPARE(run.finish(), 2);
        QVERIFY2(run.err.contains("usage: kelvra-run"), qPrintable(run.log()));
    }
};

QTEST_GUILESS_MAIN(TestRun)
#include "test_run.moc"
