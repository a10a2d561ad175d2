// kelvra-sim as a program: its help, refusals of bad command lines, the ways it ends,
// the --link symlink, the command channel on stdin and on a UNIX socket, and the EEPROM
// kept in a file across runs.
#include "support/sim_process.h"

#include "link/build_config.h"
#include "link/registers.h"
#include "link/rtu.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLocalSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

using namespace kelvra;
using kelvra::testing::SimProcess;

namespace {

// The code stays -1 for a run that crashed or had to be killed, so such a run can never match an
// expected exit code of 0, 1 or 2.
struct Run {
    int code = -1;
    QString out;
    QString err;
};

// Runs the simulator to its end with stdin closed at once.
Run run_sim(const QStringList& args,
            const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(SimProcess::binary(), args);
    // With stdin at its end, a simulator that wrongly accepts its arguments ends by itself, as
    // ends_when_stdin_closes() checks, and the test fails on the exit code instead of waiting out
    // the 15 seconds.
    p.closeWriteChannel();
    if (!p.waitForFinished(15000)) {
        p.kill();
        // The second wait collects the killed process, so that exitStatus() below reports a crash
        // and the code becomes -1.
        p.waitForFinished();
    }
    // Decoding as UTF-8 matters for the row whose file name holds typographic quotes: its message
    // is compared with the name character by character.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

} // namespace

// A slot whose name ends in _data fills the table for the slot named without it, which then runs
// once per row. Most slots start a simulator of their own, which goes with the slot. Only
// commands() keeps one process through all its rows. The slots also share dir_, so each has to use
// file names that no other slot relies on.
class TestSimCli : public QObject {
    Q_OBJECT

private slots:
    // This runs before the other slots. A skip here skips the whole class, and a failed check
    // stops it too, so the slots can rely on a program to start and a directory to write in.
    void initTestCase() {
        if (SimProcess::binary().isEmpty()) QSKIP("KELVRA_SIM is not set");
        QVERIFY(dir_.isValid());
    }

    // Each row carries one piece of text that the help must contain. The text is also the row's
    // name, so a failure names what is missing.
    void help_documents_everything_data() {
        QTest::addColumn<QString>("word");
        for (const char* w : {"--pty",     "--link",         "--tunnel",
                              "--key",     "TUNLOK_TOKEN",   "--control",
                              "--fw",      "--no-phase",     "--no-diag",
                              "--slave",   "--knee",         "--uptime",
                              "--eeprom",  "--seed",         "--wire",
                              "--latency", "--no-stdin",     "--verbose",
                              "--version", "127.0.0.1:5502", "listening HOST:PORT"})
            QTest::newRow(w) << QString::fromLatin1(w);
        for (const char* w : {"status",         "overcurrent", "measfault on|off", "restart",
                              "silence N",      "garbage N",   "badcrc N",         "wrongslave N",
                              "runt N",         "short N",     "delay MS N",       "latency MS",
                              "clear",          "hangup",      "knee V",           "storefail on|off",
                              "set NAME VALUE", "get NAME",    "release NAME|all", "quit"})
            QTest::newRow(w) << QString::fromLatin1(w);
        // The search is case sensitive: OVERCURRENT in this list is not satisfied by the
        // overcurrent command from the list above, so both must appear in the help.
        for (const char* w :
             {"exception 2", "exception 1", "exception 3", "exception 6", "DIR_FAULT", "COMMS_LOST",
              "BREAKTHROUGH_INERT", "MANUAL_TRIP", "OVERCURRENT", "MEAS_FAULT", "tune_dwell", "frames_err",
              "i2c_timeouts", "300 ms", "SIGTERM", "the new path is printed"})
            QTest::newRow(w) << QString::fromLatin1(w);
    }
    void help_documents_everything() {
        QFETCH(QString, word);
        // The static makes the first row run the program and the other rows search the same
        // output. Without it the 57 rows would start 57 processes.
        static const Run help = run_sim({QStringLiteral("--help")});
        QCOMPARE(help.code, 0);
        QVERIFY2(help.out.contains(word), qPrintable(word));
    }

    // The expected text is joined at compile time from the build's own KELVRA_VERSION, so it needs
    // no edit when the version changes. trimmed() drops the line end.
    void version() {
        const Run run = run_sim({QStringLiteral("--version")});
        QCOMPARE(run.code, 0);
        QCOMPARE(run.out.trimmed(), QStringLiteral("kelvra-sim " KELVRA_VERSION));
    }

    // The files that the rows name are written here, into dir_, and must outlast this slot because
    // the simulator opens them later. In these rows a refused option or EEPROM file ends with code
    // 2, while a link or tunnel host that cannot be used ends with code 1.
    void bad_command_lines_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QFile bad(dir_.filePath(QStringLiteral("bad-eeprom.txt")));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("tune_ki=seventy\n");
        bad.close();
        // Outside text that carries format markers must come back as it was typed.
        QFile marked(dir_.filePath(QStringLiteral("eeprom %1 „%2“.txt")));
        QVERIFY(marked.open(QIODevice::WriteOnly));
        marked.write("tune_ki=seventy\n");
        marked.close();
        QFile plain(dir_.filePath(QStringLiteral("plain-file")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();

        QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << "bogus";
        QTest::newRow("tunnel without key") << QStringList{"--tunnel", ":0"} << 2 << "needs an access key";
        QTest::newRow("firmware") << QStringList{"--fw", "one"} << 2 << "--fw one";
        QTest::newRow("malformed EEPROM file")
            << QStringList{"--eeprom", bad.fileName()} << 2 << "line 1: the value of tune_ki is not a word";
        // The expected message is joined with + and not with arg(), which would take the %1 and %2
        // in the file name for its own placeholders.
        QTest::newRow("EEPROM file named with markers")
            << QStringList{"--eeprom", marked.fileName()} << 2
            << "EEPROM file " + marked.fileName() + ", line 1: the value of tune_ki is not a word";
        QTest::newRow("whole number with a marker")
            << QStringList{"--slave", "%2"} << 2 << "--slave %2: expected a whole number from 1 to 247";
        // The plain file is empty but exists, and --link must refuse it rather than replace it.
        QTest::newRow("link over a plain file")
            << QStringList{"--link", plain.fileName()} << 1 << "is not a symbolic link";
        // The key is given so that the run gets past the check for a missing key and reaches the
        // one for the host.
        QTest::newRow("host not an address")
            << QStringList{"--tunnel", "bench.example:0", "--key", "k"} << 1 << "is not an IP address";
    }
    void bad_command_lines() {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, message);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A token inherited from the caller's environment could serve as the access key, and the
        // row "tunnel without key" would then start a simulator instead of being refused.
        env.remove(QStringLiteral("TUNLOK_TOKEN"));
        const Run run = run_sim(args, env);
        QCOMPARE(run.code, code);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        // A refusal goes to stderr alone, so a script reading stdout for the path or port sees
        // nothing.
        QVERIFY(run.out.isEmpty());
    }

    void ends_when_stdin_closes() {
        SimProcess sim;
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        // The path is checked while the simulator runs as well, because the check for its absence
        // at the end would also pass for a path that never existed.
        QVERIFY(QFile::exists(sim.pty()));
        sim.process().closeWriteChannel();
        // The process has to end before stop() is called, which shows that the closed stdin ended
        // it and not stop().
        QVERIFY(sim.process().waitForFinished(5000));
        QCOMPARE(sim.stop(), 0);
        QVERIFY(!QFile::exists(sim.pty()));
    }

    void ends_on_signals_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    // The signal number goes into the link name, so the rows use different links: SIGTERM is 15
    // and gives board-15, SIGINT is 2 and gives board-2. With --no-stdin the end can be put down
    // to the signal alone.
    void ends_on_signals() {
        QFETCH(int, signal);
        const QString link = dir_.filePath(QStringLiteral("board-%1").arg(signal));
        SimProcess sim({QStringLiteral("--link"), link, QStringLiteral("--no-stdin")});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        QCOMPARE(QFileInfo(link).symLinkTarget(), sim.pty());
        ::kill(pid_t(sim.process().processId()), signal);
        QVERIFY(sim.process().waitForFinished(5000));
        QCOMPARE(sim.stop(), 0);
        // isSymLink() looks at the link itself. exists() would follow it to the pty, which is gone
        // by now, and report a link left behind as missing.
        QVERIFY(!QFileInfo(link).isSymLink());
    }

    // A client still on the tunnel when the simulator ends: its connection closes as the
    // simulator goes, and nothing of the simulator it would report to is touched after.
    void ends_with_a_tunnel_client_data() {
        // True ends the simulator from outside with SIGTERM, false from inside with the quit
        // command, so both ways out are tried with a client connected.
        QTest::addColumn<bool>("signal");
        QTest::newRow("SIGTERM") << true;
        QTest::newRow("quit") << false;
    }
    void ends_with_a_tunnel_client() {
        QFETCH(bool, signal);
        // Port 0 lets the system choose a free port, so tests running side by side do not collide.
        // tunnel_port() then gives the port chosen.
        SimProcess sim({QStringLiteral("--tunnel"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--key"),
                        QStringLiteral("k")});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, sim.tunnel_port());
        QVERIFY(client.waitForConnected(5000));
        client.write("TUNLOK k\n");
        QVERIFY(client.waitForBytesWritten(5000));
        // Bytes written by the client need not have been read yet. Asking for the status until it
        // shows client=yes makes sure the simulator ends with the client taken on, which is the
        // case under test.
        QTRY_VERIFY_WITH_TIMEOUT(sim.command(QStringLiteral("status")).contains(QStringLiteral("client=yes")),
                                 10000);
        if (signal)
            ::kill(pid_t(sim.process().processId()), SIGTERM);
        else
            sim.process().write("quit\n");
        QVERIFY(sim.process().waitForFinished(10000));
        QCOMPARE(sim.stop(), 0);
        // The word can appear only in a build with the address sanitizer, which prints it when
        // freed memory is touched. In other builds the exit code above is the real check.
        QVERIFY2(!sim.log().contains(QStringLiteral("AddressSanitizer")), qPrintable(sim.log()));
    }

    void link_follows_the_pty() {
        const QString link = dir_.filePath(QStringLiteral("board"));
        SimProcess sim({QStringLiteral("--link"), link});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        QCOMPARE(QFileInfo(link).symLinkTarget(), sim.pty());
        {
            // The inner block closes this master before the hangup, so the master opened later
            // starts afresh on the new pty.
            Master m(link);
            // The firmware word holds the version as 0x0104 for 1.04, the same number that "get
            // fw" prints as 260.
            QCOMPARE(m.read_regs(regs::fw.addr, 1), QList<int>{0x0104});
        }
        // The old path is kept because pty() gives the new one after the hangup.
        const QString first = sim.pty();
        QCOMPARE(sim.command(QStringLiteral("hangup pty")), QStringLiteral("ok"));
        QVERIFY(sim.pty() != first);
        QCOMPARE(QFileInfo(link).symLinkTarget(), sim.pty());
        // Opening through the link, not through pty(), shows that the moved link leads to a pty
        // that answers.
        Master m(link);
        QCOMPARE(m.read_regs(regs::fw.addr, 1), QList<int>{0x0104});
    }

    // The order of the rows matters, as they go to one process and build on each other: "get
    // tune_ki" expects the 70 set just before it, so it fails when run alone.
    void commands_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("answer");
        const auto row = [](const char* c, const char* a) {
            QTest::newRow(c) << QString::fromLatin1(c) << QString::fromLatin1(a);
        };
        row("get fw", "ok 260");
        // Command words are taken in either case and with extra spaces between them.
        row("GET   fw", "ok 260");
        row("get status", "ok 0");
        // The value may be hexadecimal, and the next row reads it back in decimal: 0x180 is 384.
        // The release after it gives the register back to the simulator.
        row("set status 0x180", "ok");
        row("get status", "ok 384");
        row("release status", "ok");
        row("set tune_ki 70", "ok");
        row("get tune_ki", "ok 70");
        row("set setpoint 70000", "error: 70000 is not a word (0 to 65535, or 0x0 to 0xFFFF)");
        row("set nosuch 1", "error: no register named nosuch");
        row("set slave_addr 0", "error: slave_addr must be 1 to 247");
        row("silence x", "error: usage: silence N, with N from 0 to 1000000");
        row("delay 100", "error: usage: delay MS N, with MS from 0 to 60000");
        // 1001 is one past the upper limit. The next two rows get the same usage line for a
        // missing and a negative value.
        row("latency 1001", "error: usage: latency MS, with MS from 0 to 1000");
        row("latency", "error: usage: latency MS, with MS from 0 to 1000");
        row("latency -5", "error: usage: latency MS, with MS from 0 to 1000");
        row("latency 40", "ok");
        row("latency 0", "ok");
        row("knee 13", "error: usage: knee V, with V from 0 to 12.0");
        row("knee 2.5", "ok");
        row("measfault maybe", "error: usage: measfault on|off");
        // The refusal depends on the rows before: the only attempt to write the setpoint was
        // 70000, which was refused, so no current is asked for.
        row("overcurrent", "error: no regulated run to trip: the setpoint is below 0.2 A");
        row("hangup tunnel", "error: no tunnel to hang up");
        // This arms a fault that the next row clears, so it does not stay armed for later rows.
        row("garbage 2", "ok");
        row("clear", "ok");
        row("frobnicate", "error: unknown command frobnicate (try help)");
        // The answer is a single line, as for the other commands, so a reader can match one line
        // to one command.
        row("help",
            "ok status overcurrent measfault restart silence garbage badcrc wrongslave runt short delay "
            "latency clear hangup knee storefail set get release help quit");
    }
    void commands() {
        QFETCH(QString, command);
        QFETCH(QString, answer);
        // A process id of 0 means not running, so the first row starts the simulator and later
        // rows find it with the settings left by earlier ones.
        if (!commands_.process().processId()) QVERIFY2(commands_.start(), qPrintable(commands_.error()));
        QCOMPARE(commands_.command(command), answer);
    }

    void status_line() {
        SimProcess sim({QStringLiteral("--fw"), QStringLiteral("1.03"), QStringLiteral("--slave"),
                        QStringLiteral("4"), QStringLiteral("--latency"), QStringLiteral("16")});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        QVERIFY(sim.ok(QStringLiteral("badcrc 2")));
        const QString status = sim.command(QStringLiteral("status"));
        // The blank after latency=16 is part of the check: without it a value such as 160 would
        // pass too. The count badcrc=2 is still whole because no request has used up a fault.
        for (const QString& part : {QStringLiteral("ok fw=1.03 slave=4 phase=0 setpoint=0.0"),
                                    QStringLiteral("status=0x000 bits=-"), QStringLiteral("latency=16 "),
                                    QStringLiteral("faults=badcrc=2"), QStringLiteral("pty=") + sim.pty()})
            QVERIFY2(status.contains(part), qPrintable(status));
        // The latency timer is changed while running, and "clear" leaves it alone.
        QVERIFY(sim.ok(QStringLiteral("latency 40")));
        QVERIFY(sim.ok(QStringLiteral("clear")));
        const QString changed = sim.command(QStringLiteral("status"));
        QVERIFY2(changed.contains(QStringLiteral("latency=40 ")) &&
                     changed.contains(QStringLiteral("faults=none")),
                 qPrintable(changed));
    }

    void control_socket() {
        const QString path = dir_.filePath(QStringLiteral("control"));
        SimProcess sim({QStringLiteral("--control"), path});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        QLocalSocket socket;
        socket.connectToServer(path);
        QVERIFY(socket.waitForConnected(3000));
        // Three commands arrive in one write, the second ended by CR LF. They must be split at the
        // line ends and answered in order, one line each.
        socket.write("get fw\nset setpoint 5\r\nbogus\n");
        QByteArray answers;
        // Answers may arrive in any number of pieces, so the loop counts line ends. It gives up
        // after 3 seconds without data, and the comparison then shows what is missing.
        while (answers.count('\n') < 3 && socket.waitForReadyRead(3000))
            answers += socket.readAll();
        QCOMPARE(answers, QByteArray("ok 260\nok\nerror: unknown command bogus (try help)\n"));
        // The value set through the socket is read over the other channel, so both act on the same
        // board.
        QCOMPARE(sim.get(QStringLiteral("setpoint")), 5);
        // A line of 5000 bytes is over the limit of 4096. It must give one error, and the rest of
        // it must be dropped up to its line end, so that the command after it is still answered.
        socket.write(QByteArray(5000, 'x') + "\nget setpoint\n");
        answers.clear();
        while (answers.count('\n') < 2 && socket.waitForReadyRead(3000))
            answers += socket.readAll();
        QCOMPARE(answers, QByteArray("error: command line longer than 4096 bytes\nok 5\n"));
    }

    void quit_command() {
        SimProcess sim;
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        // The answer has to be out before the simulator ends, or this call would find no reply.
        QCOMPARE(sim.command(QStringLiteral("quit")), QStringLiteral("ok"));
        QVERIFY(sim.process().waitForFinished(5000));
        QCOMPARE(sim.stop(), 0);
    }

    // The first run starts without the file and has to create it on the save. The second run must
    // then take both its tuning value and its slave address from it.
    void eeprom_file_across_runs() {
        const QString file = dir_.filePath(QStringLiteral("eeprom.txt"));
        {
            SimProcess sim({QStringLiteral("--eeprom"), file});
            QVERIFY2(sim.start(), qPrintable(sim.error()));
            Master m(sim.pty());
            m.write_reg(regs::tune_ki.addr, 88);
            m.write_reg(regs::slave_addr.addr, 3);
            // The write of slave_addr is still answered from the old address, so the master
            // changes over only after it. Done earlier, the write would go to address 3, where
            // nobody listens yet.
            m.slave = 3;
            m.write_reg(regs::store.addr, STORE_CMD_SAVE);
            // The register that took the save command also reports its result, so it is read again
            // until it shows STORE_OK.
            QTRY_VERIFY_WITH_TIMEOUT(m.read_regs(regs::store.addr, 1).first() == STORE_OK, 5000);
            QCOMPARE(sim.stop(), 0);
        }
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        QVERIFY(text.contains("tune_ki=88\n") && text.contains("slave_addr=3\n"));

        SimProcess sim({QStringLiteral("--eeprom"), file});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        // The master speaks to address 3 from the start, so a reply at all shows that the stored
        // slave_addr was loaded.
        Master m(sim.pty(), 3);
        QCOMPARE(m.read_regs(regs::tune_ki.addr, 1), QList<int>{88});
    }

private:
    // The directory is deleted with the test object, along with what the slots left in it.
    QTemporaryDir dir_;
    // Not started until the first row of commands() runs.
    SimProcess commands_;
};

// A core application without a display is enough for the processes and sockets used here.
QTEST_GUILESS_MAIN(TestSimCli)
#include "test_sim_cli.moc"
