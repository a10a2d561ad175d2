// The master over real transports: a pseudo-terminal pair and a loopback TCP socket,
// each with a small responder thread standing in for the board.
#include "link/rtu.h"

#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

using namespace kelvra;

namespace {

// Reads exactly n bytes from fd within timeout_ms; returns what arrived.
std::string read_n(int fd, std::size_t n, int timeout_ms = 2000) {
    std::string out;
    while (out.size() < n) {
        // The timeout starts again for each chunk, so bytes that trickle in can stretch the whole
        // call beyond timeout_ms.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) break;
        char buf[256];
        // Limiting the read to what is still missing leaves later bytes in the descriptor for the
        // next call.
        const ssize_t got = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
        // Zero is the end of the stream and a negative value an error; both end the loop with the
        // bytes so far.
        if (got <= 0) break;
        out.append(buf, std::size_t(got));
    }
    return out;
}

// write may accept only part of the data, so the loop continues with the rest. After an error it
// gives up quietly, and the master then sees a short or missing reply.
void write_all(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    std::size_t left = std::size_t(bytes.size());
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) return;
        p += n;
        left -= std::size_t(n);
    }
}

QByteArray reply_for_read8() {
    QByteArray pdu = QByteArray::fromHex("010310");
    // 257 is 0x0101, so register i holds the byte i twice: 0101, 0202, up to 0808. Padding to four
    // digits keeps each value two bytes long for fromHex.
    for (int i = 1; i <= 8; ++i) pdu += QByteArray::fromHex(QByteArray::number(i * 257, 16).rightJustified(4, '0'));
    return with_crc(pdu);
}

// Listens on the loopback interface on a port the system picks, since port 0 is bound. Listening
// starts in the constructor, so a client can connect before the board thread reaches accept_one.
struct TcpServer {
    int fd = -1;
    int port = 0;
    TcpServer() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 1);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        // Only after bind is the chosen port known; getsockname returns it in network byte order.
        port = ntohs(a.sin_port);
    }
    ~TcpServer() { ::close(fd); }
    int accept_one() {
        pollfd p{fd, POLLIN, 0};
        // The limit lets the board thread end, and the join return, even if no client connects.
        if (poll(&p, 1, 5000) <= 0) return -1;
        return ::accept(fd, nullptr, nullptr);
    }
};

} // namespace

class TestTransport : public QObject {
    Q_OBJECT
private slots:
    void pty_round_trip() {
        int mfd = -1, sfd = -1;
        char name[128] = {};
        QVERIFY(openpty(&mfd, &sfd, name, nullptr, nullptr) == 0);
        termios tio{};
        tcgetattr(mfd, &tio);
        // Raw mode turns off echo and the translation of control characters, which would alter
        // binary frames.
        cfmakeraw(&tio);
        tcsetattr(mfd, TCSANOW, &tio);
        std::string request;
        std::thread board([&] {
            request = read_n(mfd, 8);
            write_all(mfd, reply_for_read8());
        });
        {
            // The inner scope closes the port before the thread is joined.
            Master m(QString::fromLatin1(name));
            const QList<int> words = m.read_regs(0x01, 8);
            QCOMPARE(words.size(), 8);
            QCOMPARE(words.at(7), 8 * 257);
        }
        // The thread writes `request`, so it may be read only after the join.
        board.join();
        QCOMPARE(QByteArray::fromStdString(request), QByteArray::fromHex("01030001000815CC"));
        ::close(sfd);
        ::close(mfd);
    }

    void pty_silent_board_is_no_reply() {
        int mfd = -1, sfd = -1;
        char name[128] = {};
        QVERIFY(openpty(&mfd, &sfd, name, nullptr, nullptr) == 0);
        // The last argument is the reply timeout in seconds. The board end stays open without
        // answering, which makes this silence and not a lost connection.
        Master m(QString::fromLatin1(name), 1, 57600, 'E', 1, 0.2);
        try {
            m.read_regs(0x01, 8);
            QFAIL("no error");
        } catch (const NoReply& e) {
            QCOMPARE(e.message(), QStringLiteral("no response within 0.20 s"));
        }
        ::close(sfd);
        ::close(mfd);
    }

    void pty_vanishing_is_a_transport_error() {
        int mfd = -1, sfd = -1;
        char name[128] = {};
        QVERIFY(openpty(&mfd, &sfd, name, nullptr, nullptr) == 0);
        ::close(sfd); // only the master's copy of the slave stays open: ours
        Master m(QString::fromLatin1(name));
        std::thread board([&] {
            read_n(mfd, 8);
            ::close(mfd); // the board end goes away mid-transaction
        });
        // The result is kept in a flag and checked after the join: a failed QVERIFY returns at
        // once, and destroying a thread that was not joined ends the process.
        bool transport_error = false;
        try {
            m.read_regs(0x01, 8);
        } catch (const IoError&) {
            // A lost port has to arrive as IoError; reporting it as a missing reply would hide
            // that the connection is gone.
            transport_error = true;
        } catch (const LinkError& e) {
            qWarning() << "link error instead of a transport error:" << e.message();
        }
        board.join();
        QVERIFY(transport_error);
    }

    void tunnel_sends_the_key_line_first() {
        TcpServer server;
        std::string first_line;
        std::string request;
        std::thread board([&] {
            const int c = server.accept_one();
            if (c < 0) return;
            char ch = 0;
            // Reading one byte at a time stops right after the newline, so no byte of the request
            // that follows is swallowed.
            while (::read(c, &ch, 1) == 1) {
                first_line += ch;
                if (ch == '\n') break;
            }
            request = read_n(c, 8);
            write_all(c, reply_for_read8());
            // Keeps the connection open until the master has its reply and closes, or two seconds
            // have passed.
            read_n(c, 1, 2000); // until the master closes
            ::close(c);
        });
        {
            // Blanks and the tab at the ends of the key are trimmed, those inside it stay, as the
            // line received below shows.
            Master m(QStringLiteral("tunlok://  key with blanks \t@127.0.0.1:%1").arg(server.port));
            QCOMPARE(m.read_regs(0x01, 8).at(0), 257);
        }
        board.join();
        QCOMPARE(QByteArray::fromStdString(first_line), QByteArray("TUNLOK key with blanks\n"));
        QCOMPARE(QByteArray::fromStdString(request), QByteArray::fromHex("01030001000815CC"));
    }

    void tunnel_peer_closing_is_a_transport_error() {
        TcpServer server;
        std::thread board([&] {
            const int c = server.accept_one();
            if (c < 0) return;
            // Taking the whole request first means the close hits the master while it waits for
            // the reply.
            read_n(c, 8);
            ::close(c);
        });
        Master m(QStringLiteral("socket://127.0.0.1:%1").arg(server.port));
        QVERIFY_THROWS_EXCEPTION(IoError, m.read_regs(0x01, 8));
        board.join();
    }

    void tunnel_refused() {
        TcpServer server;
        // The port was free to bind a moment ago, and with the listener closed a connection to it
        // is refused.
        const int port = server.port;
        ::close(server.fd);
        // Keeps the destructor from closing the old number again, which by then may belong to
        // another descriptor.
        server.fd = -1;
        try {
            Master m(QStringLiteral("socket://127.0.0.1:%1").arg(port));
            QFAIL("opened");
        } catch (const IoError& e) {
            QVERIFY(e.message().contains(QString::number(port)));
        }
    }
};

QTEST_GUILESS_MAIN(TestTransport)
#include "test_transport.moc"
