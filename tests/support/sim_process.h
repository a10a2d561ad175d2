#pragma once
// SimProcess: kelvra-sim as a child process of a test, the board at the other end of a
// real pseudo-terminal or tunnel.
//
//     kelvra::testing::SimProcess sim({"--pty", "--fw", "1.03"});
//     QVERIFY2(sim.start(), qPrintable(sim.error()));
//     kelvra::Master master(sim.pty());                 // the pty's slave side, e.g. /dev/pts/7
//     QCOMPARE(sim.command("set setpoint 30"), QString("ok"));
//     QCOMPARE(sim.get("setpoint"), 30);
//
// For the tunnel, start with {"--tunnel", "127.0.0.1:0", "--key", KEY} and connect to
// sim.tunnel_port(). The binary comes from the environment variable KELVRA_SIM, which
// CTest sets for every test. The destructor stops the simulator: it closes its stdin
// (the simulator ends on that), waits, then terminates and finally kills it, so a test
// that fails half-way leaves no simulator behind.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <utility>

namespace kelvra::testing {

class SimProcess {
public:
    // `args` as on the simulator's command line; `env` for the child (TUNLOK_TOKEN ...).
    explicit SimProcess(QStringList args = {},
                        QProcessEnvironment env = QProcessEnvironment::systemEnvironment())
        : args_(std::move(args)) {
        process_.setProcessEnvironment(env);
    }
    ~SimProcess() { stop(); }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // The simulator's path from KELVRA_SIM; empty when that is not set.
    static QString binary() { return qEnvironmentVariable("KELVRA_SIM"); }

    // Starts the simulator and waits until every line it serves has announced itself (the
    // pty's path, the tunnel's "listening" line). False, with error(), when it did not.
    bool start(int timeout_ms = 15000) {
        if (binary().isEmpty()) return fail(QStringLiteral("KELVRA_SIM is not set"));
        const auto given = [this](const QString& option) {
            return std::any_of(args_.begin(), args_.end(), [&option](const QString& a) {
                return a == option || a.startsWith(option + QLatin1Char('='));
            });
        };
        const bool tunnel = given(QStringLiteral("--tunnel"));
        const bool pty = !tunnel || given(QStringLiteral("--pty")) || given(QStringLiteral("--link"));
        process_.start(binary(), args_);
        if (!process_.waitForStarted(timeout_ms)) return fail(QStringLiteral("cannot start ") + binary());
        started_ = true;
        const QDeadlineTimer deadline(timeout_ms);
        while ((pty && pty_.isEmpty()) || (tunnel && tunnel_port_ == 0)) {
            if (!pump(deadline))
                return fail(QStringLiteral("the simulator did not announce its lines: ") + log());
        }
        return true;
    }

    // The pseudo-terminal's slave side; after "hangup" the new one.
    QString pty() const { return pty_; }
    // The tunnel's address from "listening HOST:PORT"; port 0 before it was seen.
    QString tunnel_host() const { return tunnel_host_; }
    quint16 tunnel_port() const { return tunnel_port_; }

    // Sends one command and returns its answer line ("ok", "ok VALUE" or "error: ..."),
    // or an empty text when none came within the time (a blank line gets no answer).
    QString command(const QString& line, int timeout_ms = 10000) {
        if (process_.state() != QProcess::Running) return {};
        process_.write(line.toUtf8() + '\n');
        const QDeadlineTimer deadline(timeout_ms);
        while (answers_.isEmpty())
            if (!pump(deadline)) return {};
        return answers_.takeFirst();
    }
    // Whether the command was answered "ok".
    bool ok(const QString& line) { return command(line).startsWith(QStringLiteral("ok")); }
    // A register's raw word by name, or -1.
    int get(const QString& name) {
        const QString answer = command(QStringLiteral("get ") + name);
        bool good = false;
        const int value = answer.startsWith(QStringLiteral("ok ")) ? answer.mid(3).toInt(&good) : -1;
        return good ? value : -1;
    }

    // Ends the simulator: closes its stdin and waits, then SIGTERM, then SIGKILL. Returns
    // the exit code, or -1 if it had to be killed or never ran.
    int stop(int timeout_ms = 5000) {
        if (process_.state() == QProcess::NotRunning) {
            collect();
            return started_ && process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
        }
        process_.closeWriteChannel();
        if (!process_.waitForFinished(timeout_ms)) {
            process_.terminate();
            if (!process_.waitForFinished(timeout_ms)) {
                process_.kill();
                process_.waitForFinished(timeout_ms);
                return -1;
            }
        }
        collect();
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

    // What the simulator wrote to stderr so far.
    QString log() {
        collect();
        return QString::fromUtf8(stderr_);
    }
    QString error() const { return error_; }
    QProcess& process() { return process_; }

private:
    bool fail(const QString& why) {
        error_ = why;
        return false;
    }

    // Reads what has arrived; waits for more until the deadline. False when nothing
    // more can come (deadline passed, or the process ended).
    bool pump(const QDeadlineTimer& deadline) {
        if (collect()) return true;
        if (process_.state() != QProcess::Running || deadline.hasExpired()) return false;
        process_.waitForReadyRead(int(std::max<qint64>(1, std::min<qint64>(deadline.remainingTime(), 50))));
        return collect() || (process_.state() == QProcess::Running && !deadline.hasExpired());
    }

    // Sorts complete stdout lines into pty paths, the tunnel line and answers. Returns
    // whether a line was added.
    bool collect() {
        stderr_ += process_.readAllStandardError();
        stdout_ += process_.readAllStandardOutput();
        bool added = false;
        qsizetype end;
        while ((end = stdout_.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(stdout_.left(end));
            stdout_.remove(0, end + 1);
            added = true;
            if (line.startsWith(QLatin1Char('/'))) {
                pty_ = line;
            } else if (line.startsWith(QStringLiteral("listening "))) {
                const QString address = line.mid(10);
                const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
                tunnel_host_ = address.left(colon).remove(QLatin1Char('[')).remove(QLatin1Char(']'));
                tunnel_port_ = quint16(address.mid(colon + 1).toUInt());
            } else {
                answers_ << line;
            }
        }
        return added;
    }

    QStringList args_;
    QProcess process_;
    QByteArray stdout_;
    QByteArray stderr_;
    QStringList answers_;
    QString pty_;
    QString tunnel_host_;
    quint16 tunnel_port_ = 0;
    QString error_;
    bool started_ = false;
};

} // namespace kelvra::testing
