/*
 * Opens a byte transport for an address and gives serial ports, TCP sockets and an in-memory loop
 * the same blocking interface. open_transport() picks the kind by prefix and treats whatever is
 * left as a serial device. The serial and TCP classes share read_until() and wait on the Qt device
 * directly, without an event loop. A read that runs out of time returns fewer bytes, possibly
 * none, while a failed device throws IoError. Written bytes may stay in Qt's buffer until flush()
 * has pushed them out.
 */
#include "link/transport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QTcpSocket>

#include <algorithm>

namespace kelvra {

namespace {

// Rounds to the nearest millisecond: 0.5 gives 500, 0.0004 gives 0. Negative values become 0,
// because Qt's wait functions take -1 as waiting without limit.
int to_ms(double seconds) { return std::max(0, int(seconds * 1000.0 + 0.5)); }

// Shared read loop: QIODevice-based transports pull what has arrived, wait for more
// until n bytes are in or the deadline passes, and report a device failure as IoError.
template <typename Device, typename Check>
QByteArray read_until(Device& dev, int n, double timeout, Check check_failure) {
    QByteArray out;
    // A caller may ask for nothing, as when a reply is already complete; that must not cost a
    // wait.
    if (n <= 0) return out;
    QElapsedTimer clock;
    clock.start();
    const qint64 limit = to_ms(timeout);
    while (out.size() < n) {
        // Bytes already buffered are taken without looking at the clock, so even a timeout of 0
        // returns them. Reading at most the missing count leaves the rest for the next call.
        if (dev.bytesAvailable() > 0) {
            out += dev.read(n - out.size());
            continue;
        }
        const qint64 left = limit - clock.elapsed();
        if (left <= 0) break;
        // A false result can mean a timeout or a broken device, and check_failure() throws for the
        // latter. If the wait merely ended early, the loop goes round again with the time that is
        // left.
        if (!dev.waitForReadyRead(int(left))) {
            check_failure();
            if (dev.bytesAvailable() <= 0 && clock.elapsed() >= limit) break;
        }
    }
    return out;
}

class SerialTransport final : public Transport {
public:
    SerialTransport(const QString& device, const SerialSettings& s) : timeout_(s.timeout) {
        port_.setPortName(device);
        port_.setBaudRate(s.baud);
        port_.setDataBits(QSerialPort::Data8);
        // Any letter other than N or O selects even parity, and any stop bit count other than 2
        // selects one.
        port_.setParity(s.parity == 'N'   ? QSerialPort::NoParity
                        : s.parity == 'O' ? QSerialPort::OddParity
                                          : QSerialPort::EvenParity);
        port_.setStopBits(s.stopbits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
        port_.setFlowControl(QSerialPort::NoFlowControl);
        if (!port_.open(QIODevice::ReadWrite))
            throw IoError(QStringLiteral("could not open port %1: %2").arg(device, port_.errorString()));
    }
    ~SerialTransport() override { close(); }

    void write(const QByteArray& bytes) override {
        // A failure left over from earlier is raised before new bytes are queued. A write that
        // accepts fewer bytes than given also counts as a failure, since part of a frame is
        // useless.
        check_failure();
        if (port_.write(bytes) != bytes.size()) fail();
    }
    void flush() override {
        QElapsedTimer clock;
        clock.start();
        while (port_.bytesToWrite() > 0) {
            // One wait may send only part of the buffer, hence the loop. The minimum of 1 ms keeps
            // the argument from turning negative, which would remove the time limit.
            if (!port_.waitForBytesWritten(std::max(1, to_ms(timeout_) - int(clock.elapsed())))) {
                check_failure();
                if (clock.elapsed() >= to_ms(timeout_))
                    throw IoError(QStringLiteral("write to %1 timed out").arg(port_.portName()));
            }
        }
    }
    QByteArray read(int n) override {
        return read_until(port_, n, timeout_, [this] { check_failure(); });
    }
    void set_timeout(double seconds) override { timeout_ = seconds; }
    double timeout() const override { return timeout_; }
    void reset_input() override {
        // Checked first, so that a port that has failed is reported and not mistaken for a quiet
        // line.
        check_failure();
        port_.clear(QSerialPort::Input);
        port_.readAll();
    }
    void close() override {
        // The guard makes repeated calls harmless; the destructor calls this again after an
        // explicit close.
        if (port_.isOpen()) port_.close();
    }

private:
    // Returns if the port is usable and throws otherwise. A timeout is an ordinary outcome of
    // waiting, so it is cleared here and cannot be mistaken for a fault at the next check.
    void check_failure() {
        const auto e = port_.error();
        if (e == QSerialPort::NoError || e == QSerialPort::TimeoutError) {
            port_.clearError();
            return;
        }
        fail();
    }
    [[noreturn]] void fail() {
        // The text is copied before clearError(), which resets it.
        const QString why = port_.errorString();
        port_.clearError();
        throw IoError(QStringLiteral("serial port %1 failed: %2").arg(port_.portName(), why));
    }

    QSerialPort port_;
    double timeout_;
};

class TcpTransport final : public Transport {
public:
    TcpTransport(const QString& host, quint16 port, double timeout) : timeout_(timeout) {
        // connectToHost() only starts the attempt; the wait below covers name lookup and
        // connection. A timeout of 0.5 s still allows 3000 ms, one of 5 s allows 5000 ms.
        socket_.connectToHost(host, port);
        // Connecting gets more time than a reply: a tunnel across the site may be slow.
        if (!socket_.waitForConnected(std::max(3000, to_ms(timeout))))
            throw IoError(QStringLiteral("could not connect to %1:%2: %3")
                              .arg(host, QString::number(port), socket_.errorString()));
        // Sends small frames at once instead of holding them back to be merged with later data.
        socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }
    ~TcpTransport() override { close(); }

    void write(const QByteArray& bytes) override {
        check_failure();
        if (socket_.write(bytes) != bytes.size()) fail();
    }
    // Same scheme as the serial flush(): wait in slices of the remaining time, and give up only
    // when the timeout has passed with bytes still unsent.
    void flush() override {
        QElapsedTimer clock;
        clock.start();
        while (socket_.bytesToWrite() > 0) {
            if (!socket_.waitForBytesWritten(std::max(1, to_ms(timeout_) - int(clock.elapsed())))) {
                check_failure();
                if (clock.elapsed() >= to_ms(timeout_)) throw IoError(QStringLiteral("write to the tunnel timed out"));
            }
        }
    }
    QByteArray read(int n) override {
        return read_until(socket_, n, timeout_, [this] { check_failure(); });
    }
    void set_timeout(double seconds) override { timeout_ = seconds; }
    double timeout() const override { return timeout_; }
    void reset_input() override {
        // Pull in what the system has queued for us, then drop it.
        while (socket_.waitForReadyRead(0)) socket_.readAll();
        socket_.readAll();
        // Comes after the draining on purpose: check_failure() lets a closed connection pass while
        // unread bytes remain, so only an emptied socket shows that the peer is gone.
        check_failure();
    }
    void close() override {
        if (socket_.state() != QAbstractSocket::UnconnectedState) {
            // abort() drops the connection at once, without waiting for unsent data.
            socket_.abort();
        }
    }

private:
    void check_failure() {
        // Qt reports UnknownSocketError as long as no error has occurred, so together with the
        // connected state it means a healthy socket. A timeout is tolerated in the same way.
        const auto e = socket_.error();
        if (socket_.state() == QAbstractSocket::ConnectedState &&
            (e == QAbstractSocket::UnknownSocketError || e == QAbstractSocket::SocketTimeoutError))
            return;
        // A peer that closed may leave its last bytes behind; let them be read first.
        if (socket_.bytesAvailable() > 0) return;
        fail();
    }
    [[noreturn]] void fail() {
        // With no error recorded there is no useful errorString(), so a plain text is given
        // instead.
        if (socket_.error() == QAbstractSocket::UnknownSocketError)
            throw IoError(QStringLiteral("tunnel failed: connection closed"));
        throw IoError(QStringLiteral("tunnel failed: %1").arg(socket_.errorString()));
    }

    QTcpSocket socket_;
    double timeout_;
};

// "loop://": every byte written comes back to the reader.
class LoopTransport final : public Transport {
public:
    explicit LoopTransport(double timeout) : timeout_(timeout) {}
    void write(const QByteArray& bytes) override { buffer_ += bytes; }
    void flush() override {}
    // Never waits: it returns what is buffered, up to n bytes, whatever the timeout. A write_reg()
    // request sent through a Master over this transport reads its own 8 bytes back and takes them
    // for a correct echo.
    QByteArray read(int n) override {
        QByteArray out = buffer_.left(std::max(0, n));
        buffer_.remove(0, out.size());
        return out;
    }
    void set_timeout(double seconds) override { timeout_ = seconds; }
    double timeout() const override { return timeout_; }
    void reset_input() override { buffer_.clear(); }
    void close() override { buffer_.clear(); }

private:
    QByteArray buffer_;
    double timeout_;
};

std::unique_ptr<Transport> open_socket(const QString& rest, double timeout) {
    // host:port, or [v6 address]:port
    QString host;
    QString port_text;
    // Brackets keep the colons of an IPv6 address apart from the one before the port. In
    // "[::1]:5502" the closing bracket is at index 4, so the host is "::1" and the port text
    // starts at index 6.
    if (rest.startsWith(QLatin1Char('['))) {
        const int close = int(rest.indexOf(QLatin1Char(']')));
        if (close < 0 || close + 1 >= rest.size() || rest.at(close + 1) != QLatin1Char(':'))
            throw IoError(QStringLiteral("malformed socket address: socket://%1").arg(rest));
        host = rest.mid(1, close - 1);
        port_text = rest.mid(close + 2);
    } else {
        // The last colon separates the port. An index of 0 would leave the host empty, so it is
        // refused together with a missing colon.
        const int colon = int(rest.lastIndexOf(QLatin1Char(':')));
        if (colon <= 0) throw IoError(QStringLiteral("socket address needs host:port: socket://%1").arg(rest));
        host = rest.left(colon);
        port_text = rest.mid(colon + 1);
    }
    bool ok = false;
    const int port = port_text.toInt(&ok);
    // The range check must come before the cast to quint16, which would wrap larger numbers. The
    // empty host can still come from "[]:5502".
    if (!ok || port < 1 || port > 65535 || host.isEmpty())
        throw IoError(QStringLiteral("malformed socket address: socket://%1").arg(rest));
    return std::make_unique<TcpTransport>(host, quint16(port), timeout);
}

// Returns the device path of the first listed port whose description matches the pattern anywhere,
// ignoring case. If several adapters match, the order of availablePorts() decides.
QString find_hardware(const QString& pattern) {
    const QRegularExpression re(pattern, QRegularExpression::CaseInsensitiveOption);
    if (!re.isValid()) throw IoError(QStringLiteral("hwgrep pattern is not valid: %1").arg(re.errorString()));
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        // Description, maker and serial number are the adapter's own text: filled in one pass.
        const auto hex4 = [](quint16 id) { return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')); };
        const QString hwid =
            QStringLiteral("%1 %2 %3 %4 VID:PID=%5:%6")
                .arg(info.portName(), info.description(), info.manufacturer(), info.serialNumber(),
                     hex4(info.vendorIdentifier()), hex4(info.productIdentifier()));
        if (re.match(hwid).hasMatch()) return info.systemLocation();
    }
    throw IoError(QStringLiteral("no serial port matches hwgrep://%1").arg(pattern));
}

} // namespace

std::unique_ptr<Transport> open_transport(const QString& address, const SerialSettings& settings) {
    if (address.startsWith(QLatin1String("socket://")))
        return open_socket(address.mid(int(qstrlen("socket://"))), settings.timeout);
    if (address.startsWith(QLatin1String("loop://"))) return std::make_unique<LoopTransport>(settings.timeout);
    if (address.startsWith(QLatin1String("rfc2217://")))
        throw IoError(QStringLiteral("rfc2217:// ports are not supported; use a local serial device or socket://"));
    // The search runs at each opening, so an adapter that got another device name after replugging
    // is still found.
    if (address.startsWith(QLatin1String("hwgrep://")))
        return std::make_unique<SerialTransport>(find_hardware(address.mid(int(qstrlen("hwgrep://")))), settings);
    if (address.isEmpty()) throw IoError(QStringLiteral("no port given"));
    // Serial devices: Windows names and absolute paths as they are; a relative path that
    // exists (a simulator's link in the working folder) made absolute, since the serial
    // layer would otherwise look for it under /dev.
    QString device = address;
    if (!address.startsWith(QLatin1Char('/')) && QFileInfo::exists(address))
        device = QFileInfo(address).absoluteFilePath();
    return std::make_unique<SerialTransport>(device, settings);
}

} // namespace kelvra
