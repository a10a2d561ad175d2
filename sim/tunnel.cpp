/*
 * Gives one TCP client at a time access to the simulated serial line. A new connection becomes
 * client_ only when the present one is dead. Its bytes collect in key_line_ until a newline ends
 * the key line; after a good key they go straight to line_, whose replies return through the
 * lambda set in the constructor. authenticated_ gates both directions. Refusal, timeout, hang-up
 * and disconnect all end in drop_client(), which resets the shared state for the next client.
 */
#include "tunnel.h"

#include "faults.h"
#include "slave.h"

#include <QHostAddress>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <sys/socket.h>

namespace kelvra::sim {

namespace {

const QByteArray KEY_PREFIX = QByteArrayLiteral("TUNLOK ");

} // namespace

bool same_key(const QByteArray& a, const QByteArray& b) {
    const qsizetype n = std::max(a.size(), b.size());
    // A difference in length is noted on its own, because the shorter value is padded with zeros
    // below: "ab" and "ab" plus a zero byte would otherwise count as equal.
    unsigned diff = unsigned(a.size() != b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned x = i < a.size() ? std::uint8_t(a.at(i)) : 0u;
        const unsigned y = i < b.size() ? std::uint8_t(b.at(i)) : 0u;
        diff |= x ^ y;
    }
    return diff == 0;
}

TunnelServer::TunnelServer(ModbusSlave& slave, LineFaults& faults, Timing timing, QByteArray key,
                           QObject* parent)
    : QObject(parent), key_(std::move(key)) {
    line_ = new Line(
        slave, faults, timing,
        [this](const QByteArray& bytes) {
            if (client_ && authenticated_) client_->write(bytes);
        },
        this);
    key_timer_.setSingleShot(true);
    key_timer_.setInterval(KEY_TIMEOUT_MS);
    connect(&key_timer_, &QTimer::timeout, this, &TunnelServer::_on_key_timeout);
    connect(&server_, &QTcpServer::newConnection, this, &TunnelServer::_on_new_connection);
}

QString TunnelServer::listen(const QString& host, quint16 port) {
    QHostAddress address;
    // Host names are not looked up: besides these two words only a literal IP address is accepted.
    if (host == QLatin1String("localhost"))
        address = QHostAddress::LocalHost;
    else if (host == QLatin1String("*"))
        address = QHostAddress::Any;
    else if (!address.setAddress(host))
        return QStringLiteral("--tunnel: %1 is not an IP address (or localhost, or *)").arg(host);
    if (!server_.listen(address, port))
        return QStringLiteral("--tunnel: cannot listen on %1:%2: %3")
            .arg(host, QString::number(port), server_.errorString());
    return {};
}

QString TunnelServer::address() const {
    const QHostAddress host = server_.serverAddress();
    // An IPv6 address has colons of its own, so brackets set off the port, as in [::1]:5502.
    const QString text = host.protocol() == QAbstractSocket::IPv6Protocol && host != QHostAddress::AnyIPv6
                             ? QStringLiteral("[%1]").arg(host.toString())
                             : host.toString();
    return QStringLiteral("%1:%2").arg(text, QString::number(server_.serverPort()));
}

bool TunnelServer::client_alive() const {
    if (!client_ || client_->state() != QAbstractSocket::ConnectedState) return false;
    // The socket may not have heard of its peer's close yet; ask the system directly.
    char byte;
    // MSG_PEEK leaves the byte for the socket's own read, and MSG_DONTWAIT keeps the call from
    // blocking. A result of 0 means the peer has closed; EAGAIN means the connection is open with
    // nothing waiting.
    const ssize_t n = ::recv(int(client_->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

void TunnelServer::_on_new_connection() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        const QString peer = QStringLiteral("%1:%2").arg(socket->peerAddress().toString(),
                                                         QString::number(socket->peerPort()));
        if (client_alive()) {
            emit log(QStringLiteral("tunnel: %1 refused, the bench is in use by %2").arg(peer, peer_));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        drop_client();
        client_ = socket;
        peer_ = peer;
        authenticated_ = false;
        key_line_.clear();
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, &TunnelServer::_on_ready_read);
        connect(socket, &QTcpSocket::disconnected, this, &TunnelServer::_on_disconnected);
        key_timer_.start();
        emit log(QStringLiteral("tunnel: connection from %1").arg(peer));
        // Bytes that were buffered before readyRead was connected may bring no further signal, so
        // they are picked up here.
        if (socket->bytesAvailable() > 0) _on_ready_read();
    }
}

void TunnelServer::_on_ready_read() {
    if (!client_) return;
    QByteArray data = client_->readAll();
    if (!authenticated_) {
        key_line_ += data;
        const qsizetype end = key_line_.indexOf('\n');
        // Only what has arrived is compared: "TUN" can still become the prefix and waits, "GET" is
        // refused at once. An early newline cuts the head short, so "TUNLOK\n" passes this test
        // and is then refused as a wrong key.
        const QByteArray head =
            key_line_.left(std::min<qsizetype>(KEY_PREFIX.size(), end < 0 ? key_line_.size() : end));
        // Anything that cannot become "TUNLOK <key>\n" is refused as soon as it shows.
        if (!KEY_PREFIX.startsWith(head) || (end < 0 && key_line_.size() > KEY_LINE_MAX)) {
            emit log(QStringLiteral("tunnel: %1 refused: no key line").arg(peer_));
            drop_client();
            return;
        }
        if (end < 0) return;
        const bool good = key_line_.startsWith(KEY_PREFIX) &&
                          same_key(key_line_.mid(KEY_PREFIX.size(), end - KEY_PREFIX.size()), key_);
        // A client may send its first frame together with the key line. That tail is copied out
        // before the buffer is overwritten.
        data = key_line_.mid(end + 1);
        key_line_.fill('\0');
        key_line_.clear();
        if (!good) {
            emit log(QStringLiteral("tunnel: %1 refused: wrong key").arg(peer_));
            drop_client();
            return;
        }
        authenticated_ = true;
        key_timer_.stop();
        emit log(QStringLiteral("tunnel: %1 authenticated").arg(peer_));
        if (data.isEmpty()) return;
    }
    line_->receive(data);
}

void TunnelServer::_on_disconnected() {
    emit log(QStringLiteral("tunnel: %1 disconnected").arg(peer_));
    drop_client();
}

void TunnelServer::_on_key_timeout() {
    if (!client_ || authenticated_) return;
    emit log(QStringLiteral("tunnel: %1 refused: no key line within %2 s")
                 .arg(peer_, QString::number(KEY_TIMEOUT_MS / 1000)));
    drop_client();
}

bool TunnelServer::hangup() {
    if (!client_) return false;
    emit log(QStringLiteral("tunnel: hang-up of %1").arg(peer_));
    drop_client();
    return true;
}

TunnelServer::~TunnelServer() {
    // Only the signal connections are cut here; the socket itself closes when server_ is
    // destroyed.
    if (client_) client_->disconnect(this);
}

void TunnelServer::drop_client() {
    key_timer_.stop();
    line_->reset();
    authenticated_ = false;
    key_line_.clear();
    if (!client_) return;
    // client_ is emptied and the signals are cut before abort(), which can emit disconnected and
    // would lead back into this method. deleteLater() is needed because the caller may be a slot
    // running on a signal of this same socket.
    QTcpSocket* socket = client_;
    client_ = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

} // namespace kelvra::sim
