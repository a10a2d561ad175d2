// kelvra-sim behind its TCP tunnel: the key line, refusals, one client at a time, the
// key kept out of every output, hang-up, and the same board on the tunnel and the pty.
#include "support/sim_process.h"

#include "link/registers.h"
#include "link/rtu.h"

#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace kelvra;
using kelvra::testing::SimProcess;

namespace {

// Holds capitals on purpose for refused_data(): its lower-case form must differ from the real key.
const QByteArray KEY = QByteArrayLiteral("s3cr3t-Key");

QStringList tunnel_args(QStringList extra = {}) {
    return QStringList{QStringLiteral("--tunnel"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--key"),
                       QString::fromLatin1(KEY)} +
           extra;
}

// Host and port are known only once the simulator has started, so call this after start(). The key
// travels as the user part of the URL.
std::unique_ptr<Master> open_tunnel(const SimProcess& sim, const QByteArray& key = KEY,
                                    double timeout = 0.5) {
    const QString url = QStringLiteral("tunlok://%1@%2:%3")
                            .arg(QString::fromLatin1(key), sim.tunnel_host())
                            .arg(sim.tunnel_port());
    return std::make_unique<Master>(url, 1, 57600, 'E', 1, timeout);
}

// A raw client: connects and sends `first`; true when the simulator then closes the
// connection without having sent anything.
bool closed_after(const SimProcess& sim, const QByteArray& first, int wait_ms = 3000) {
    // A failed connection and a connection that stays open both give false, so true stands for a
    // real refusal.
    QTcpSocket socket;
    socket.connectToHost(sim.tunnel_host(), sim.tunnel_port());
    if (!socket.waitForConnected(3000)) return false;
    if (!first.isEmpty()) {
        socket.write(first);
        socket.waitForBytesWritten(1000);
    }
    // The state is asked first because the close may already have been handled while the bytes
    // were being written, and waitForDisconnected() returns false on a socket that is no longer
    // connected. Received data stays readable after the close, so even one byte sent by the
    // simulator makes the result false.
    const bool closed =
        socket.state() == QAbstractSocket::UnconnectedState || socket.waitForDisconnected(wait_ms);
    return closed && socket.readAll().isEmpty();
}

} // namespace

// Every test starts its own simulator, so a client that was refused or is still connected in one
// test cannot occupy the tunnel in the next.
class TestSimTunnel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (SimProcess::binary().isEmpty()) QSKIP("KELVRA_SIM is not set");
    }

    void reads_and_writes_through_the_tunnel() {
        SimProcess sim(tunnel_args());
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        QCOMPARE(sim.tunnel_host(), QStringLiteral("127.0.0.1"));
        QVERIFY(sim.tunnel_port() != 0);
        auto m = open_tunnel(sim);
        QCOMPARE(m->read_regs(0x01, 8), (QList<int>{0, 0, 0, 0, 0, 30, 0, 0}));
        QCOMPARE(m->read_regs(regs::fw.addr, 8).first(), 0x0104);
        m->write_regs(regs::tune_step.addr, {2, 30});
        QCOMPARE(m->read_regs(regs::tune_step.addr, 2), (QList<int>{2, 30}));
        // The board's refusals pass through the tunnel as ordinary exception replies; they are not
        // turned into connection errors.
        QVERIFY_THROWS_EXCEPTION(ModbusException, m->read_regs(0x09, 1));
    }

    void key_from_the_environment() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // No --key is given here, so the key comes from this variable. The spaces and the newline
        // around it must be trimmed, as the client below sends the bare word.
        env.insert(QStringLiteral("TUNLOK_TOKEN"), QStringLiteral("  from-env \n"));
        SimProcess sim({QStringLiteral("--tunnel"), QStringLiteral(":0")}, env);
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        auto m = open_tunnel(sim, "from-env");
        QCOMPARE(m->read_regs(regs::fw.addr, 1), QList<int>{0x0104});
        // The tunnel takes one client at a time. Without this the refusal on the next line could
        // be due to the busy tunnel and not to the key.
        m.reset();
        QVERIFY(closed_after(sim, "TUNLOK " + KEY + "\n"));
    }

    void refused_data() {
        QTest::addColumn<QByteArray>("first");
        QTest::newRow("wrong key") << QByteArray("TUNLOK wrong\n");
        // The longer and the shorter key share their beginning with the right one. A comparison
        // that stopped at the shorter length would let them in.
        QTest::newRow("longer key") << QByteArray("TUNLOK " + KEY + "x\n");
        QTest::newRow("shorter key") << QByteArray("TUNLOK " + KEY.left(5) + "\n");
        QTest::newRow("key in other case") << QByteArray("TUNLOK " + KEY.toLower() + "\n");
        QTest::newRow("lower-case prefix") << QByteArray("tunlok " + KEY + "\n");
        QTest::newRow("no space") << QByteArray("TUNLOK" + KEY + "\n");
        QTest::newRow("empty line") << QByteArray("\n");
        QTest::newRow("an RTU frame, no key line") << with_crc(QByteArray::fromHex("010300010008"));
        // 2007 bytes without a newline. The simulator has to give up on the line by itself, within
        // the 3 s that closed_after() waits.
        QTest::newRow("an endless first line") << QByteArray("TUNLOK ") + QByteArray(2000, 'k');
    }
    void refused() {
        QFETCH(QByteArray, first);
        SimProcess sim(tunnel_args());
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        QVERIFY(closed_after(sim, first));
        // The refusal left the tunnel free for the right key.
        auto m = open_tunnel(sim);
        QCOMPARE(m->read_regs(regs::fw.addr, 1), QList<int>{0x0104});
    }

    void key_line_and_frame_in_one_packet() {
        SimProcess sim(tunnel_args());
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        QTcpSocket socket;
        socket.connectToHost(sim.tunnel_host(), sim.tunnel_port());
        QVERIFY(socket.waitForConnected(3000));
        // One write carries the key line and a read of 0x10. What follows the newline already
        // belongs to the board and must not be lost with the line.
        socket.write("TUNLOK " + KEY + "\n" + with_crc(QByteArray::fromHex("010300100001")));
        QByteArray reply;
        // TCP may deliver the reply in pieces, so bytes are gathered up to seven: address,
        // function, byte count, one data word, CRC. The exact comparison also shows that no
        // greeting precedes the reply.
        while (reply.size() < 7 && socket.waitForReadyRead(3000))
            reply += socket.readAll();
        QCOMPARE(reply.toHex(' '), with_crc(QByteArray::fromHex("0103020104")).toHex(' '));
    }

    void a_silent_client_is_dropped() {
        SimProcess sim(tunnel_args());
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        // Nothing is sent, so the close depends on the simulator's own patience; hence 10 s
        // instead of the usual 3.
        QVERIFY(closed_after(sim, {}, 10000));
    }

    void one_client_at_a_time() {
        SimProcess sim(tunnel_args());
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        auto first = open_tunnel(sim);
        // A completed read proves that the first client holds the tunnel before the second one
        // tries. The second is turned away although its key is right, and the first must not
        // notice.
        QCOMPARE(first->read_regs(regs::fw.addr, 1), QList<int>{0x0104});
        QVERIFY(closed_after(sim, "TUNLOK " + KEY + "\n"));
        QCOMPARE(first->read_regs(regs::fw.addr, 1), QList<int>{0x0104});
        first.reset();
        // Once the first has gone, the next is welcome at once.
        auto second = open_tunnel(sim);
        QCOMPARE(second->read_regs(regs::fw.addr, 1), QList<int>{0x0104});
    }

    void key_is_never_printed() {
        SimProcess sim(tunnel_args({QStringLiteral("--verbose")}));
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        auto m = open_tunnel(sim);
        m->read_regs(0x01, 8);
        m.reset();
        // The wrong key begins with the right one, so a log that quoted the rejected line would
        // give the key away and be caught below.
        QVERIFY(closed_after(sim, "TUNLOK " + KEY + "-wrong\n"));
        const QString status = sim.command(QStringLiteral("status"));
        QVERIFY(status.startsWith(QStringLiteral("ok ")));
        QCOMPARE(sim.stop(), 0);
        // Taken after the process has ended, so output written on the way out is searched too.
        // Finding "wrong key" first shows that the log was really captured; an empty one would
        // pass the two checks after it.
        const QString log = sim.log();
        QVERIFY(log.contains(QStringLiteral("wrong key")));
        QVERIFY(!log.contains(QString::fromLatin1(KEY)));
        QVERIFY(!status.contains(QString::fromLatin1(KEY)));
    }

    void hangup_closes_the_connection() {
        SimProcess sim(tunnel_args());
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        QVERIFY(sim.command(QStringLiteral("hangup")).startsWith(QStringLiteral("error: no tunnel client")));
        auto m = open_tunnel(sim);
        m->read_regs(0x01, 8);
        QCOMPARE(sim.command(QStringLiteral("hangup")), QStringLiteral("ok"));
        QVERIFY_THROWS_EXCEPTION(IoError, m->read_regs(0x01, 8));
    }

    void faults_on_the_tunnel() {
        SimProcess sim(tunnel_args());
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        auto m = open_tunnel(sim, KEY, 0.3);
        QVERIFY(sim.ok(QStringLiteral("wrongslave 1")));
        QVERIFY_THROWS_EXCEPTION(BadReply, m->read_regs(0x01, 8));
        QVERIFY(sim.ok(QStringLiteral("silence 1")));
        QVERIFY_THROWS_EXCEPTION(NoReply, m->read_regs(0x01, 8));
        // Both faults lasted for one reply, and neither the wrong address nor the timeout closed
        // the connection. No settle() is needed, since "silence" leaves no late reply behind.
        QCOMPARE(m->read_regs(0x01, 8).size(), 8);
    }

    void one_board_on_both_lines() {
        SimProcess sim(tunnel_args({QStringLiteral("--pty")}));
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        auto tunnel = open_tunnel(sim);
        Master serial(sim.pty());
        // write_reg() returns after the board has answered, so the value is in place before the
        // other line reads it.
        tunnel->write_reg(regs::tune_ki.addr, 123);
        QCOMPARE(serial.read_regs(regs::tune_ki.addr, 1), QList<int>{123});
    }
};

QTEST_GUILESS_MAIN(TestSimTunnel)
#include "test_sim_tunnel.moc"
