/*
 * Checks the command line parser in process and then the built program as a child process. Each
 * test slot runs once per row of the table its `_data` partner fills, and fetches the columns by
 * name, so names and types in the two must match. The parser tests look at the kind of result
 * first and at the options or the text after that. The process test takes the program's path from
 * an environment variable and is skipped without it.
 */
#include "app/cli.h"
#include "app/poll_rates.h"

#include <QProcess>
#include <QTest>

using namespace kelvra;

class TestCli : public QObject {
    Q_OBJECT
private slots:
    void options_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("slave");
        QTest::addColumn<double>("rate");
        QTest::addColumn<bool>("connect");
        QTest::addColumn<bool>("windowed");
        QTest::newRow("defaults") << QStringList{} << "<none>" << 1 << 25.0 << true << false;
        QTest::newRow("device and slave") << QStringList{"--port", "/dev/ttyUSB0", "-s", "3"} << "/dev/ttyUSB0" << 3
                                          << 25.0 << true << false;
        // A short option may carry its value in the same word: "-s7" gives slave 7, and the slash
        // after "-p" is already part of the port.
        QTest::newRow("short forms joined") << QStringList{"-p/dev/pts/4", "-s7"} << "/dev/pts/4" << 7 << 25.0 << true
                                            << false;
        // A slave of 300 passes through unchanged: the parser reads a number and does not judge
        // its range, as the -4 further down shows too.
        QTest::newRow("equals forms") << QStringList{"--port=bench:5502", "--slave=300", "--rate=7"} << "bench:5502"
                                      << 300 << 7.0 << true << false;
        QTest::newRow("no-connect wins") << QStringList{"--connect", "--no-connect", "--windowed"} << "<none>" << 1
                                         << 25.0 << false << true;
        QTest::newRow("connect changes nothing") << QStringList{"--connect"} << "<none>" << 1 << 25.0 << true << false;
        // An empty word still counts as a value: the port is set to "", which is not the same as
        // no port.
        QTest::newRow("empty port") << QStringList{"-p", ""} << "" << 1 << 25.0 << true << false;
        // A leading dash alone does not make a word an option: "-4" reads as a number here, while
        // "-s --rate" in malformed_data() is an error.
        QTest::newRow("negative slave stays a value")
            << QStringList{"-s", "-4"} << "<none>" << -4 << 25.0 << true << false;
        QTest::newRow("port with one dash")
            << QStringList{"-p", "-bench"} << "-bench" << 1 << 25.0 << true << false;
    }
    void options() {
        QFETCH(QStringList, args);
        QFETCH(QString, port);
        QFETCH(int, slave);
        QFETCH(double, rate);
        QFETCH(bool, connect);
        QFETCH(bool, windowed);
        const ParseResult r = parse_command_line(args);
        // Compared first because QCOMPARE leaves the slot on a mismatch: the options mean
        // something just for a command line that is to run.
        QCOMPARE(int(r.kind), int(ParseResult::Kind::Run));
        QCOMPARE(r.options.port.value_or("<none>"), port);
        QCOMPARE(r.options.slave, slave);
        QCOMPARE(r.options.rate, rate);
        QCOMPARE(r.options.connect, connect);
        QCOMPARE(r.options.windowed, windowed);
    }

    void malformed_data() {
        QTest::addColumn<QStringList>("args");
        // The part after "kelvra: error: ". malformed() searches for it inside the text, so a row
        // need not give the whole line.
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown option") << QStringList{"--bogus"} << "unrecognized arguments: --bogus";
        QTest::newRow("stray word") << QStringList{"extra"} << "unrecognized arguments: extra";
        QTest::newRow("slave not a number") << QStringList{"-s", "eins"} << "argument -s/--slave: invalid int value: 'eins'";
        QTest::newRow("slave missing") << QStringList{"--slave"} << "argument -s/--slave: expected one argument";
        QTest::newRow("rate not a number") << QStringList{"--rate", "fast"} << "argument --rate: invalid float value";
        // Zero and negative rates are valid numbers and fail on the range instead, hence the
        // different message.
        QTest::newRow("rate zero") << QStringList{"--rate", "0"} << "argument --rate: must be above 0 Hz";
        QTest::newRow("rate negative") << QStringList{"--rate=-5"} << "argument --rate: must be above 0 Hz";
        // Has to be refused by name: a NaN compares false with everything, so a test for rate <= 0
        // would let it through.
        QTest::newRow("rate nan") << QStringList{"--rate", "nan"} << "argument --rate: invalid float value";
        // The number is not cut off at the comma, which would turn it into a rate of 2.
        QTest::newRow("decimal comma") << QStringList{"--rate", "2,5"} << "argument --rate: invalid float value";
        QTest::newRow("port missing") << QStringList{"-p"} << "argument -p/--port: expected one argument";
        // The word after an option that needs a value is never another option.
        QTest::newRow("port before no-connect")
            << QStringList{"--port", "--no-connect"} << "argument -p/--port: expected one argument";
        // The missing value wins over the request for help, since -h is met as the word after -p.
        QTest::newRow("port before help")
            << QStringList{"-p", "-h"} << "argument -p/--port: expected one argument";
        QTest::newRow("port before an unknown long option")
            << QStringList{"--port", "--bench"} << "argument -p/--port: expected one argument";
        QTest::newRow("slave before rate")
            << QStringList{"-s", "--rate", "5"} << "argument -s/--slave: expected one argument";
        QTest::newRow("slave before port")
            << QStringList{"--slave", "-p", "x"} << "argument -s/--slave: expected one argument";
        QTest::newRow("rate before windowed")
            << QStringList{"--rate", "--windowed"} << "argument --rate: expected one argument";
    }
    void malformed() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const ParseResult r = parse_command_line(args);
        QCOMPARE(int(r.kind), int(ParseResult::Kind::Error));
        QVERIFY2(r.text.startsWith("usage: kelvra "), qPrintable(r.text));
        QVERIFY2(r.text.contains("kelvra: error: " + message), qPrintable(r.text));
    }

    void help() {
        // The port has its value here, so -h is read as an option and help takes the place of a
        // run.
        const ParseResult r = parse_command_line({"--port", "x", "-h"});
        QCOMPARE(int(r.kind), int(ParseResult::Kind::Help));
        // Each phrase must appear unbroken, so a line wrap inside one of them fails the test; the
        // phrase itself is printed then.
        for (const char* part : {"velmora testbench GUI", "bench address (default: the tunnel at localhost), a serial "
                                 "device, or the sim's pty", "poll rate in Hz (default 25, what the link sustains)",
                                 "(default) connect on start", "start without connecting",
                                 "start at the default size instead of maximised", "--slave"})
            QVERIFY2(r.text.contains(QString::fromUtf8(part)), part);
    }

    // The expected labels follow the nearest period, not the nearest rate. 15 Hz is a period of 67
    // ms, 27 ms from the 40 ms of 25 Hz but 33 ms from the 100 ms of 10 Hz, so it goes to 25 Hz
    // although 10 is the closer number. Rates beyond the ends land on the end: 100 Hz on 25 Hz,
    // 0.001 Hz on 2 Hz.
    void nearest_rate_data() {
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("label");
        QTest::newRow("25") << 25.0 << "25 Hz";
        QTest::newRow("100") << 100.0 << "25 Hz";
        QTest::newRow("15") << 15.0 << "25 Hz";
        QTest::newRow("7") << 7.0 << "10 Hz";
        QTest::newRow("3") << 3.0 << "5 Hz";
        QTest::newRow("1") << 1.0 << "2 Hz";
        QTest::newRow("0.001") << 0.001 << "2 Hz";
    }
    void nearest_rate() {
        QFETCH(double, rate);
        QFETCH(QString, label);
        const PollRate& chosen = POLL_RATES[std::size_t(nearest_rate_index(1.0 / rate))];
        // The length goes along, so the label need not end in a zero byte.
        QCOMPARE(QString::fromUtf8(chosen.label.data(), qsizetype(chosen.label.size())), label);
    }

    void program_refuses_before_the_toolkit_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("env");
        QTest::addColumn<int>("status");
        QTest::newRow("bad option") << QStringList{"--nope"} << "" << 2;
        QTest::newRow("bad rate") << QStringList{"--rate", "-1"} << "" << 2;
        QTest::newRow("port swallowing an option") << QStringList{"--port", "--no-connect"} << "" << 2;
        // The arguments are fine in this row. The status comes from the environment: 70000 lies
        // above 65535, the highest TCP port.
        QTest::newRow("bad default port") << QStringList{"--no-connect"} << "TUNLOK_DEFAULT_PORT=70000" << 2;
        QTest::newRow("help") << QStringList{"--help"} << "" << 0;
    }
    void program_refuses_before_the_toolkit() {
        QFETCH(QStringList, args);
        QFETCH(QString, env);
        QFETCH(int, status);
        const QString app = qEnvironmentVariable("KELVRA_APP");
        if (app.isEmpty()) QSKIP("KELVRA_APP not set");
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // no display at all: a program that reached the toolkit would fail differently
        e.remove("DISPLAY");
        // Qt aborts when it cannot load the platform plugin, so a clean exit with 0 or 2 shows
        // that the arguments were judged before a GUI application was created.
        e.insert("QT_QPA_PLATFORM", "none-such-platform");
        // Splits NAME=VALUE at the first equals sign; later ones stay in the value.
        if (!env.isEmpty()) e.insert(env.section('=', 0, 0), env.section('=', 1));
        p.setProcessEnvironment(e);
        p.start(app, args);
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), status);
        // Errors go to standard error and leave standard output empty; help goes to standard
        // output.
        if (status == 2) {
            QVERIFY(p.readAllStandardOutput().isEmpty());
            QVERIFY(p.readAllStandardError().contains("kelvra: error:"));
        } else {
            QVERIFY(p.readAllStandardOutput().contains("velmora testbench GUI"));
        }
    }
};

// A core application is enough for QProcess, so this test runs on a machine without a display.
QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
