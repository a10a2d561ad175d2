/*
 * Drives the Modbus RTU master against scripted replies and checks the bytes it sends, the values
 * it decodes and the exact error for each kind of bad reply. A second group covers how a port
 * string becomes an address and an optional tunnel key, and in which order the key is looked up.
 * Those tests share the process environment and one key file in a temporary folder, so they set
 * the state they need first and clear it afterwards. The last tests open real ports that must fail
 * with an error of the right type.
 */
#include "link/rtu.h"
#include "support/fake_transport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace kelvra;
using kelvra::testing::FakeTransport;
using kelvra::testing::Script;

namespace {
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// Runs one operation of the master against a scripted reply; returns the error text or "".
QString run(const QString& op, const QByteArray& reply, int slave = 1) {
    auto script = std::make_shared<Script>();
    script->replies << reply;
    Master m(std::make_unique<FakeTransport>(script), slave, 0.5);
    try {
        // The three operations cover functions 03, 06 and 16, whose replies are checked in
        // different ways.
        if (op == "read8") m.read_regs(0x01, 8);
        else if (op == "write") m.write_reg(42, 3);
        else if (op == "writes") m.write_regs(0x20, {1, 2});
    } catch (const NoReply& e) {
        return "NoReply: " + e.message();
    } catch (const BadCrc& e) {
        return "BadCrc: " + e.message();
    } catch (const WrongSlave& e) {
        return "WrongSlave: " + e.message();
    } catch (const BadReply& e) {
        return "BadReply: " + e.message();
    } catch (const ModbusException& e) {
        return QStringLiteral("ModbusException %1: ").arg(e.code()) + e.message();
    }
    return {};
}

// Builds a valid reply to function 03: slave, function, byte count, the words high byte first,
// then the CRC. The byte count is a single byte, so the list must stay at 127 words or fewer.
QByteArray read_reply(int slave, const QList<int>& words) {
    QByteArray pdu;
    pdu.append(char(slave));
    pdu.append(char(3));
    pdu.append(char(2 * words.size()));
    for (int w : words) {
        pdu.append(char(w >> 8));
        pdu.append(char(w & 0xFF));
    }
    return with_crc(pdu);
}
} // namespace

class TestRtu : public QObject {
    Q_OBJECT
    QTemporaryDir home_;
    QString token_file_;

private slots:
    // QTest calls this before any other slot, so the variables are in place before the first
    // lookup.
    void initTestCase() {
        // The key file's place is fixed on first use: point it into the test folder.
        token_file_ = home_.filePath("token");
        qputenv("TUNLOK_TOKEN_FILE", token_file_.toUtf8());
        // Values from the developer's shell would change the results: a set key would defeat the
        // missing-key tests, and another default port the 5502 expected for a bare host.
        qunsetenv("TUNLOK_TOKEN");
        qunsetenv("TUNLOK_DEFAULT_PORT");
        QCOMPARE(token_path(), token_file_);
    }

    void crc() {
        // 0x4B37 is the standard check value of CRC-16/MODBUS for these nine digits.
        QCOMPARE(crc16("123456789"), std::uint16_t(0x4B37));
        // The CRC goes out low byte first: the value 0xCC15 is sent as 15 CC.
        QCOMPARE(with_crc(hex("010300010008")), hex("01030001000815CC"));
        QVERIFY(crc_ok(hex("018302C0F1")));
        QVERIFY(!crc_ok(hex("018302C0F2")));
        // Two bytes are a CRC with no content, and like an empty frame they must be refused.
        QVERIFY(!crc_ok(hex("C0F1")));
        QVERIFY(!crc_ok(QByteArray()));
    }

    void requests_on_the_wire() {
        auto script = std::make_shared<Script>();
        // Replies are queued in the order of the calls below. A single write is answered by an
        // echo of the whole request, a multiple write only by its start address and count.
        script->replies << read_reply(1, {1, 2, 3, 4, 5, 6, 7, 8}) << with_crc(hex("0106002A0005"))
                        << with_crc(hex("011000200002"));
        Master m(std::make_unique<FakeTransport>(script), 1, 0.5);
        QCOMPARE(m.read_regs(0x01, 8), QList<int>({1, 2, 3, 4, 5, 6, 7, 8}));
        m.write_reg(42, 5);
        m.write_regs(0x20, {0x1234, 0xFFFF});
        QCOMPARE(script->written.value(0), hex("01030001000815CC"));
        QCOMPARE(script->written.value(1), with_crc(hex("0106002A0005")));
        // After the address and the count 0002 comes the byte count 04, then both words high byte
        // first.
        QCOMPARE(script->written.value(2), with_crc(hex("011000200002041234FFFF")));
        QCOMPARE(script->resets, 3); // input discarded before every request
    }

    void errors_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("error");
        const QByteArray good = read_reply(1, {1, 2, 3, 4, 5, 6, 7, 8});
        QTest::newRow("silence") << "read8" << QByteArray() << "NoReply: no response within 0.50 s";
        QTest::newRow("runt") << "read8" << hex("010310") << "BadReply: runt frame: 3 bytes";
        // 21 bytes are 3 of header, 2 * 8 of data and 2 of CRC. A cut frame is reported by its
        // length, not as a CRC mismatch.
        QTest::newRow("short") << "read8" << good.left(12) << "BadReply: short frame: 12 of 21 bytes";
        QByteArray bad_crc = good;
        bad_crc[20] = char(bad_crc[20] ^ 0x55);
        QTest::newRow("crc") << "read8" << bad_crc << "BadCrc: CRC mismatch";
        QTest::newRow("other slave") << "read8" << read_reply(2, {1, 2, 3, 4, 5, 6, 7, 8})
                                     << "WrongSlave: reply from slave 2, expected 1";
        QTest::newRow("exception 2") << "read8" << hex("018302C0F1")
                                     << "ModbusException 2: exception 02 (illegal data address)";
        // A code without a known name still gives its number, with "unknown" as the text.
        QTest::newRow("exception 5") << "read8" << with_crc(hex("018305"))
                                     << "ModbusException 5: exception 05 (unknown)";
        QTest::newRow("exception 6") << "write" << with_crc(hex("018606"))
                                     << "ModbusException 6: exception 06 (slave device busy)";
        // The slave address is checked before the exception is decoded, so another slave's
        // exception is not taken for ours.
        QTest::newRow("exception from other slave")
            << "read8" << with_crc(hex("098302")) << "WrongSlave: reply from slave 9, expected 1";
        QTest::newRow("function echo") << "read8" << with_crc(hex("010410") + QByteArray(16, 0))
                                       << "BadReply: function 03 echoed as 04";
        // 0x0E is 14, but 8 registers need 16. Length and CRC are right, so only the comparison
        // with the requested count can catch this.
        QTest::newRow("byte count") << "read8" << with_crc(hex("01030E") + QByteArray(16, 0))
                                    << "BadReply: byte count 14 for 8 registers";
        // The operation writes 3 to register 42 (0x2A) and the echo carries 5, so both pairs
        // appear in the message.
        QTest::newRow("write echo") << "write" << with_crc(hex("0106002A0005"))
                                    << "BadReply: write echo (42, 5), expected (42, 3)";
        QTest::newRow("write count") << "writes" << with_crc(hex("011000200003"))
                                     << "BadReply: wrote 3 registers, expected 2";
        // Only the count is compared: 0x0099 comes back instead of 0x0020 and the write still
        // counts as done.
        QTest::newRow("write count ignores address") << "writes" << with_crc(hex("011000990002")) << "";
        QTest::newRow("good read") << "read8" << good << "";
    }
    void errors() {
        QFETCH(QString, op);
        QFETCH(QByteArray, reply);
        QFETCH(QString, error);
        QCOMPARE(run(op, reply), error);
    }

    void exception_ends_the_read_after_five_bytes() {
        // The exception frame is followed by junk that must not be read as part of it.
        auto script = std::make_shared<Script>();
        // 5 + 16 bytes make 21, the length of a normal reply. A read that took them all would
        // check the CRC over the junk and report BadCrc instead of the exception.
        script->replies << hex("018302C0F1") + QByteArray(16, 'x');
        Master m(std::make_unique<FakeTransport>(script), 1, 0.5);
        QVERIFY_THROWS_EXCEPTION(ModbusException, m.read_regs(0x01, 8));
    }

    void slave_follows_the_owner() {
        auto script = std::make_shared<Script>();
        script->replies << read_reply(5, {7});
        Master m(std::make_unique<FakeTransport>(script), 1, 0.5);
        // The field is read for each request, so a change after construction affects both the
        // address sent and the one expected in the reply.
        m.slave = 5;
        QCOMPARE(m.read_regs(0x2A, 1), QList<int>({7}));
        QCOMPARE(quint8(script->written.value(0).at(0)), quint8(5));
    }

    void port_strings_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("needs");
        QTest::addColumn<QString>("key"); // "" = none expected; "<env>" = looked up
        QTest::newRow("device") << "/dev/ttyUSB0" << "/dev/ttyUSB0" << false << "";
        QTest::newRow("windows") << "COM3" << "COM3" << false << "";
        QTest::newRow("socket") << "socket://10.0.0.2:502" << "socket://10.0.0.2:502" << false << "";
        QTest::newRow("rfc2217") << "rfc2217://h:2217" << "rfc2217://h:2217" << false << "";
        QTest::newRow("loop") << "loop://" << "loop://" << false << "";
        QTest::newRow("hwgrep") << "hwgrep://FTDI" << "hwgrep://FTDI" << false << "";
        // Blanks around an inline key are trimmed, and the address handed on no longer contains
        // the key.
        QTest::newRow("inline key") << "tunlok://  s3cret @bench:5502" << "socket://bench:5502" << false << "s3cret";
        QTest::newRow("url without key") << "tunlok://bench:6000" << "socket://bench:6000" << true << "<env>";
        // The part before the @ counts as a given key, so needs_token is false, but it is blank
        // after trimming and resolve_port still looks one up.
        QTest::newRow("blank inline key") << "tunlok:// @bench:6000" << "socket://bench:6000" << false << "<env>";
        QTest::newRow("host:port") << "bench.lab:7000" << "socket://bench.lab:7000" << true << "<env>";
        // Without a port the default 5502 is added.
        QTest::newRow("bare host") << "bench" << "socket://bench:5502" << true << "<env>";
        // Only upper-case COM marks a serial port; this one is treated as a tunnel host and needs
        // a key.
        QTest::newRow("lower-case com is a host") << "com3" << "socket://com3:5502" << true << "<env>";
    }
    void port_strings() {
        QFETCH(QString, port);
        QFETCH(QString, address);
        QFETCH(bool, needs);
        QFETCH(QString, key);
        // The blanks and the newline show that a key from the environment is trimmed too.
        qputenv("TUNLOK_TOKEN", "  from-env \n");
        QCOMPARE(needs_token(port), needs);
        const ResolvedPort r = resolve_port(port);
        QCOMPARE(r.address, address);
        if (key.isEmpty())
            QVERIFY(!r.key);
        else
            QCOMPARE(r.key.value_or("<none>"), key == "<env>" ? QStringLiteral("from-env") : key);
        qunsetenv("TUNLOK_TOKEN");
    }

    void existing_path_is_local() {
        QTemporaryDir dir;
        // The path is made relative because it then has no leading slash and could pass for a host
        // name. The file has to exist before the calls below, since its existence is what makes it
        // local.
        const QString rel = QDir::current().relativeFilePath(dir.filePath("simlink"));
        QFile f(dir.filePath("simlink"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QVERIFY(!needs_token(rel));
        QCOMPARE(resolve_port(rel).address, rel);
    }

    void key_lookup_order() {
        QFile::remove(token_file_);
        qunsetenv("TUNLOK_TOKEN");
        QVERIFY(!find_token()); // no variable, no file
        QFile f(token_file_);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QVERIFY(!find_token()); // empty file
        // Opening with WriteOnly truncates, so the same QFile object can write the file anew.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("  file-key\n");
        f.close();
        QCOMPARE(find_token().value_or(""), QStringLiteral("file-key"));
        qputenv("TUNLOK_TOKEN", "   ");
        QCOMPARE(find_token().value_or(""), QStringLiteral("file-key")); // blank variable is unset
        qputenv("TUNLOK_TOKEN", " env-key ");
        // The file still holds its key at this point, which shows that a variable with content
        // wins over it.
        QCOMPARE(find_token().value_or(""), QStringLiteral("env-key"));
        // a key handed in by the caller comes before the lookup, after an inline key
        QCOMPARE(resolve_port("bench", QStringLiteral("given")).key.value_or(""), QStringLiteral("given"));
        // The full order is inline key, key from the caller, environment variable, key file.
        QCOMPARE(resolve_port("tunlok://k@bench:1", QStringLiteral("given")).key.value_or(""), QStringLiteral("k"));
        qunsetenv("TUNLOK_TOKEN");
        QFile::remove(token_file_);
    }

    void missing_key_fails_in_german() {
        QFile::remove(token_file_);
        qunsetenv("TUNLOK_TOKEN");
        const QString expected =
            QStringLiteral("Kein Zugangsschlüssel für den Tunnel (TUNLOK_TOKEN oder %1)").arg(token_file_);
        // All three spellings lead to a tunnel without a key of its own, so they must end in the
        // same message, which names the file that was tried.
        for (const char* port : {"bench", "bench:5502", "tunlok://bench:5502"}) {
            try {
                resolve_port(QString::fromLatin1(port));
                QFAIL("no error");
            } catch (const IoError& e) {
                QCOMPARE(e.message(), expected);
            }
        }
        // the master gives the same error and opens nothing
        QVERIFY_THROWS_EXCEPTION(IoError, Master(QStringLiteral("bench")));
    }

    void key_never_in_messages() {
        try {
            // The missing port makes this fail while the key is still part of the string, the
            // point where quoting the input would expose it.
            resolve_port("tunlok://topsecret@hostwithoutport");
            QFAIL("no error");
        } catch (const IoError& e) {
            QVERIFY(!e.message().contains("topsecret"));
        }
    }

    void unsupported_forms_fail_cleanly() {
        // resolve_port passes this form through unchanged; the error comes only when the master
        // tries to open it.
        QVERIFY_THROWS_EXCEPTION(IoError, Master(QStringLiteral("rfc2217://localhost:1")));
        QVERIFY_THROWS_EXCEPTION(IoError, Master(QStringLiteral("/dev/does-not-exist-kelvra")));
        // A socket address needs an explicit port; the default applies only to tunnel hosts.
        QVERIFY_THROWS_EXCEPTION(IoError, Master(QStringLiteral("socket://nohostport")));
        QVERIFY_THROWS_EXCEPTION(IoError, Master(QStringLiteral("hwgrep://no-such-adapter-xyz")));
    }

    void loop_echoes_the_request() {
        // Over a loopback the request comes back: not a valid read reply, never a crash.
        Master m(QStringLiteral("loop://"));
        // The 8 request bytes that come back are fewer than the 21 of a proper reply. Any error
        // derived from LinkError is accepted here.
        QVERIFY_THROWS_EXCEPTION(LinkError, m.read_regs(0x01, 8));
    }
};

QTEST_GUILESS_MAIN(TestRtu)
#include "test_rtu.moc"
