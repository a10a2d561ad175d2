// The simulator's wire side in-process: cutting requests out of a byte stream, the
// replies and exception replies of the firmware's slave, the EEPROM file and the
// command line.
#include "sim/board.h"
#include "sim/eeprom.h"
#include "sim/frames.h"
#include "sim/options.h"
#include "sim/slave.h"

#include "link/rtu.h"

#include <QTemporaryDir>
#include <QTest>

using namespace kelvra;
using namespace kelvra::sim;

namespace {

// Turns hex digits into bytes and appends the CRC, so the rows below spell frames without it:
// "010300010008" is 6 bytes and becomes a frame of 8.
QByteArray frame(const char* hex) {
    return with_crc(QByteArray::fromHex(hex));
}

} // namespace

// These slots call the simulator's parts directly, with no process, pty or socket. FrameSplitter
// cuts the bytes into frames, ModbusSlave answers one frame from the Board it was given, and the
// EEPROM and option functions are tried on their own. Boards are made afresh in each slot or row,
// so a write in one case cannot show up in another.
class TestSimFrames : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the chunks as they arrive, then the frames and errors that feed() must report
    // in total, and last the errors that only flush() may report.
    void splitter_data() {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("errors");
        QTest::addColumn<int>("flush_errors");

        const QByteArray read = frame("010300010008");
        // The length of this request depends on its byte count: 7 bytes up to and including the
        // count, 4 bytes of values and 2 of CRC make 13.
        const QByteArray write16 = frame("0110002000020400010018");
        // Function 0x2B has no length rule that the splitter is expected to know, so the end of
        // the frame shows only where the CRC fits.
        const QByteArray other = frame("012B0E0100");
        QByteArray bad = read;
        // Byte 7 is the last of the 8, the second half of the CRC. Flipping one bit there leaves
        // the address, function and length right, so only the CRC check can refuse the frame.
        bad[7] = char(bad.at(7) ^ 0x01);
        QList<QByteArray> bytewise;
        for (char c : read)
            bytewise << QByteArray(1, c);

        QTest::newRow("whole request") << QList<QByteArray>{read} << 1 << 0 << 0;
        QTest::newRow("byte by byte") << bytewise << 1 << 0 << 0;
        QTest::newRow("function 16 by its byte count") << QList<QByteArray>{write16} << 1 << 0 << 0;
        QTest::newRow("other function by its CRC") << QList<QByteArray>{other} << 1 << 0 << 0;
        QTest::newRow("two requests in one chunk") << QList<QByteArray>{read + write16} << 2 << 0 << 0;
        // A run of noise counts as one error, not one per byte: three stray bytes here, two in the
        // next row, and one error in both. The request after it must not be lost.
        QTest::newRow("noise, then a request")
            << QList<QByteArray>{QByteArray::fromHex("ff0013"), read} << 1 << 1 << 0;
        QTest::newRow("noise glued to a request")
            << QList<QByteArray>{QByteArray::fromHex("55aa") + read} << 1 << 1 << 0;
        QTest::newRow("bad CRC") << QList<QByteArray>{bad} << 0 << 1 << 0;
        QTest::newRow("bad CRC, then a request") << QList<QByteArray>{bad, read} << 1 << 1 << 0;
        // Five of eight bytes may still be completed, so feed() reports nothing. Only the silence,
        // played by flush(), makes them an error.
        QTest::newRow("half a request, then silence") << QList<QByteArray>{read.left(5)} << 0 << 0 << 1;
    }
    void splitter() {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(int, frames);
        QFETCH(int, errors);
        QFETCH(int, flush_errors);
        FrameSplitter splitter;
        int got_frames = 0;
        int got_errors = 0;
        for (const QByteArray& chunk : chunks) {
            const auto result = splitter.feed(chunk);
            for (const QByteArray& f : result.frames)
                QVERIFY(crc_ok(f));
            // Totals are kept over the chunks because the rows do not fix which call reports a
            // frame, only how many come out.
            got_frames += int(result.frames.size());
            got_errors += result.errors;
        }
        QCOMPARE(got_frames, frames);
        QCOMPARE(got_errors, errors);
        // flush() comes after the totals are checked, since it empties the splitter. Pending bytes
        // left after it would be joined to the next request.
        QCOMPARE(splitter.flush(), flush_errors);
        QVERIFY(!splitter.pending());
    }

    // Requests and replies are written without their CRC. A refusal repeats the function with its
    // top bit set, followed by the exception code: 03 becomes 83, and 02 after it means an address
    // that is not served.
    void replies_data() {
        QTest::addColumn<int>("fw");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply"); // empty: no reply

        // An empty reply must stay empty. Passed through frame() it would come out as the CRC of
        // nothing, and "no reply" could not be told from a short one.
        const auto row = [](const char* name, int fw, const char* request, const char* reply) {
            QTest::newRow(name) << fw << frame(request) << (*reply ? frame(reply) : QByteArray());
        };
        // Eight registers give 16 bytes, hence the count 0x10. The sixth word, at address 6, is
        // 0x1e or 30, and the other seven are zero.
        row("process block at rest", 0x0104, "010300010008",
            "010310"
            "00000000000000000000"
            "001e"
            "00000000");
        row("firmware word", 0x0104, "010300100001", "0103020104");
        row("unserved address", 0x0104, "010300090001", "018302");
        // Address 8 is served, as the first row shows, but 9 is not. One gap refuses the whole
        // read, with no partial answer.
        row("read across a gap", 0x0104, "010300080002", "018302");
        row("no registers", 0x0104, "010300010000", "018303");
        // 0x7e is 126, one more than the 125 registers a single read may ask for. Like a count of
        // zero, it is a bad value (3), not a bad address (2).
        row("126 registers", 0x0104, "01030001007e", "018303");
        row("write the setpoint", 0x0104, "01060004001e", "01060004001e");
        // 0x79 is 121. The address is right and writable, so the refusal is exception 3, while the
        // read-only and unserved addresses below give 2.
        row("setpoint beyond the shunt", 0x0104, "010600040079", "018603");
        row("write a read-only register", 0x0104, "010600080001", "018602");
        row("write an unserved address", 0x0104, "010600300001", "018602");
        row("direction 2", 0x0104, "010600070002", "018603");
        row("store command 3", 0x0104, "010600250003", "018603");
        // The reply repeats the start address and the register count but not the values, unlike
        // function 06, which echoes the whole request.
        row("function 16", 0x0104, "0110002000020400020018", "011000200002");
        // Two registers need 4 bytes, but the request says 3 and carries 3. Its CRC is right, so
        // the slave itself has to notice the mismatch.
        row("function 16, byte count wrong", 0x0104, "01100020000203000200", "019003");
        row("function 16, one value refused", 0x0104, "011000260002040002138a", "019003");
        row("unknown function", 0x0104, "010400010001", "018401");
        row("another slave", 0x0104, "020300010001", "");
        // Address 0 speaks to all slaves at once, so an answer would collide on a shared line.
        row("broadcast", 0x0104, "00060004001e", "");
        // The same request is answered by 1.04 and refused by 1.03 in the next row, so the set of
        // served registers depends on the firmware version.
        row("slave_addr on 1.04", 0x0104, "0103002a0001", "0103020001");
        row("slave_addr on 1.03", 0x0103, "0103002a0001", "018302");
    }
    void replies() {
        QFETCH(int, fw);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        Board board(BoardConfig{Firmware{fw, 8}}, factory_image());
        ModbusSlave slave(board);
        const auto got = slave.serve(request);
        // No reply is turned into an empty array so that it compares with an empty expected reply.
        // The spaced hex makes a mismatch readable.
        QCOMPARE(got.value_or(QByteArray()).toHex(' '), reply.toHex(' '));
    }

    // The CRC is written out here. The table above builds its expected replies with with_crc(),
    // the helper that also makes its requests, so an error in that helper could cancel itself out
    // there.
    void exception_reply_is_the_documented_frame() {
        Board board(BoardConfig{}, factory_image());
        ModbusSlave slave(board);
        QCOMPARE(slave.serve(frame("010300090001"))->toHex(' '), QByteArray("01 83 02 c0 f1"));
    }

    // The request carries the values 2 and 5002 for two registers and is refused as a whole. The
    // values must therefore be checked before the first one is stored, or bench_mode could be left
    // changed.
    void refused_multiple_write_changes_nothing() {
        Board board(BoardConfig{}, factory_image());
        ModbusSlave slave(board);
        // This only checks that there was a reply. Its content, exception 3, is a row of the table
        // above.
        QVERIFY(slave.serve(frame("011000260002040002138a")));
        QCOMPARE(board.word(regs::bench_mode.addr), 0);
        QCOMPARE(board.word(regs::manual_mv.addr), 0);
    }

    // A refused request still arrived intact, so it counts in frames_ok as well as in exceptions:
    // two requests for this board give 2 and 1.
    void counters() {
        Board board(BoardConfig{}, factory_image());
        ModbusSlave slave(board);
        slave.serve(frame("010300010008"));
        slave.serve(frame("010300090001"));
        slave.serve(frame("020300010008")); // not for this board: not counted
        // The slave never sees broken frames, so it has to be told of them through this call.
        slave.frame_error();
        QCOMPARE(board.word(regs::frames_ok.addr), 2);
        QCOMPARE(board.word(regs::exceptions.addr), 1);
        QCOMPARE(board.word(regs::frames_err.addr), 1);
    }

    // The reply to the write must come from address 1, where the master is waiting for it. From
    // the next request on, the board answers at 5 only, and address 1 gets silence.
    void readdressing_answers_from_the_old_address() {
        Board board(BoardConfig{}, factory_image());
        ModbusSlave slave(board);
        QCOMPARE(slave.serve(frame("0106002a0005"))->toHex(), frame("0106002a0005").toHex());
        QCOMPARE(board.slave(), 5);
        QVERIFY(!slave.serve(frame("010300010001")));
        QVERIFY(slave.serve(frame("050300010001")));
    }

    void eeprom_file_round_trip() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("eeprom.txt"));
        // A missing file is not an error: it gives no image, so a first run can start without one.
        QVERIFY(!load_image(path));
        // The image differs from the default factory image in its argument and in tune_ki, so
        // loading defaults instead of the file would be noticed.
        EepromImage image = factory_image(7);
        image.set(regs::tune_ki.addr, 77);
        save_image(path, image);
        QCOMPARE(load_image(path), std::optional<EepromImage>(image));
    }

    void eeprom_file_refused_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::newRow("no equals sign") << QByteArray("tune_ki 5\n") << "line 1: expected name=value";
        QTest::newRow("not stored") << QByteArray("setpoint=5\n") << "setpoint is not a stored register";
        QTest::newRow("unknown") << QByteArray("# x\nfoo=1\n") << "line 2: foo is not a stored register";
        QTest::newRow("not a word") << QByteArray("tune_ki=70000\n") << "tune_ki is not a word";
        QTest::newRow("twice") << QByteArray("tune_ki=1\ntune_ki=2\n") << "tune_ki given twice";
    }
    void eeprom_file_refused() {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("eeprom.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        try {
            load_image(path);
            QFAIL("a malformed EEPROM file was taken");
        } catch (const EepromError& e) {
            QVERIFY2(e.message().contains(message), qPrintable(e.message()));
        }
    }

    void options_refused_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("env_key");
        QTest::addColumn<QString>("message");
        // The key here stands for the one from the environment, apart from --key in the arguments.
        // An empty string means that none is set.
        const auto row = [](const char* name, QStringList args, const char* key, const char* message) {
            QTest::newRow(name) << args << QByteArray(key) << QString::fromLatin1(message);
        };
        row("unknown option", {"--bogus"}, "", "bogus");
        row("stray argument", {"/dev/ttyUSB0"}, "", "unexpected argument /dev/ttyUSB0");
        row("tunnel without key", {"--tunnel", ":0"}, "", "needs an access key");
        // Two blanks count as empty, so a key is judged after trimming.
        row("blank key", {"--tunnel", ":0", "--key", "  "}, "", "--key is empty");
        row("key without tunnel", {"--key", "k"}, "", "needs --tunnel");
        row("firmware form", {"--fw", "1.4"}, "", "MAJOR.MINOR");
        row("slave 0", {"--slave", "0"}, "", "from 1 to 247");
        // 248 is one past the last slave address, and the row above tries 0, one below the first.
        // The uptime of 65536 is likewise one more than a 16-bit word holds.
        row("slave 248", {"--slave", "248"}, "", "from 1 to 247");
        row("uptime", {"--uptime", "65536"}, "", "from 0 to 65535");
        row("knee", {"--knee", "abc"}, "", "--knee abc");
        row("latency", {"--latency", "-1"}, "", "--latency -1");
        // The key comes from the environment so that the missing-key check passes and the port is
        // what gets refused.
        row("tunnel port", {"--tunnel", "127.0.0.1:70000"}, "k", "port must be 0 to 65535");
        row("both diagnostic variants", {"--no-phase", "--no-diag"}, "", "exclude each other");
    }
    void options_refused() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, env_key);
        QFETCH(QString, message);
        try {
            parse_options(args, env_key);
            QFAIL("a bad command line was taken");
        } catch (const OptionError& e) {
            QVERIFY2(e.message().contains(message), qPrintable(e.message()));
        }
    }

    // The rows fix the defaults and how options affect each other: no transport option means a
    // pty, --tunnel alone turns the pty off, and --pty or --link brings it back beside the tunnel.
    void options_taken_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("pty");
        QTest::addColumn<int>("fw");
        QTest::addColumn<int>("diag");
        QTest::newRow("nothing: a pty") << QStringList{} << "127.0.0.1" << 5502 << true << 0x0104 << 8;
        QTest::newRow("tunnel alone")
            << QStringList{"--tunnel"} << "127.0.0.1" << 5502 << false << 0x0104 << 8;
        // A number alone is read as a port, and the host keeps its default. An address alone, as
        // in the next row, is the host and keeps port 5502.
        QTest::newRow("tunnel port") << QStringList{"--tunnel", "0"} << "127.0.0.1" << 0 << false << 0x0104
                                     << 8;
        QTest::newRow("tunnel host") << QStringList{"--tunnel", "0.0.0.0", "--pty"} << "0.0.0.0" << 5502
                                     << true << 0x0104 << 8;
        // The colons in ::1 must not be taken for the one before a port. Giving both needs
        // brackets, as in the next row.
        QTest::newRow("v6 host alone")
            << QStringList{"--tunnel=::1", "--fw", "1.02"} << "::1" << 5502 << false << 0x0102 << 8;
        // --no-phase leaves 7 of the 8 diagnostic words, and --no-diag in the last row leaves
        // none.
        QTest::newRow("v6") << QStringList{"--tunnel", "[::1]:6000", "--no-phase"} << "::1" << 6000 << false
                            << 0x0104 << 7;
        QTest::newRow("link means pty") << QStringList{"--tunnel", ":7", "--link", "x", "--no-diag"}
                                        << "127.0.0.1" << 7 << true << 0x0104 << 0;
    }
    void options_taken() {
        QFETCH(QStringList, args);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(bool, pty);
        QFETCH(int, fw);
        QFETCH(int, diag);
        // Each row gets a key from the environment, even those without a tunnel. Unlike --key,
        // which is refused without --tunnel, it is then accepted and has no effect on the outcome.
        const Options o = parse_options(args, QByteArray(" secret "));
        QCOMPARE(o.tunnel_host, host);
        QCOMPARE(int(o.tunnel_port), port);
        QCOMPARE(o.pty, pty);
        QCOMPARE(o.fw.version, fw);
        QCOMPARE(o.fw.diag_words, diag);
        // The blanks around the key must be gone. It is compared only when a tunnel is asked for,
        // as nothing else here uses it.
        if (o.tunnel) QCOMPARE(o.key, QByteArray("secret"));
    }
};

QTEST_GUILESS_MAIN(TestSimFrames)
#include "test_sim_frames.moc"
