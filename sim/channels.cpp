/*
 * Turns bytes from stdin and from local socket clients into command lines, passes each line to the
 * executor callback and writes any non-empty answer back to where the command came from. Both
 * channels share the splitting and answering steps, but each input stream has its own LineBuffer,
 * so half a line from one client never mixes with another's.
 */
#include "channels.h"

#include <QLocalSocket>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace kelvra::sim {

namespace {

// A write to a pipe may take only part of the bytes, so this loops until all are out. A write
// interrupted by a signal is retried; a zero return counts as failure, which keeps the loop from
// spinning.
bool write_all(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// The executor never sees an overlong line, because its text was thrown away.
QString answer_for(const LineBuffer::Line& line, const Executor& execute) {
    if (line.overlong)
        return QStringLiteral("error: command line longer than %1 bytes").arg(COMMAND_LINE_MAX);
    return execute(QString::fromUtf8(line.text));
}

} // namespace

bool print_line(const QString& line) {
    return write_all(STDOUT_FILENO, line.toUtf8() + '\n');
}

void log_line(const QString& line) {
    write_all(STDERR_FILENO, "kelvra-sim: " + line.toUtf8() + '\n');
}

QList<LineBuffer::Line> LineBuffer::add(const QByteArray& bytes) {
    QList<Line> out;
    pending_ += bytes;
    qsizetype end;
    // One call may complete several lines or none: "sta" yields nothing, then "tus\r\nhe" yields
    // "status" and leaves "he" pending.
    while ((end = pending_.indexOf('\n')) >= 0) {
        QByteArray line = pending_.left(end);
        pending_.remove(0, end + 1);
        if (line.endsWith('\r')) line.chop(1);
        // The flag covers a line whose start was dropped in an earlier call; the size test covers
        // one that arrived whole.
        const bool overlong = overlong_ || line.size() > COMMAND_LINE_MAX;
        out.append({overlong ? QByteArray() : line, overlong});
        overlong_ = false;
    }
    if (pending_.size() > COMMAND_LINE_MAX) {
        // Keep nothing of a line that is already too long; its end still ends it.
        pending_.clear();
        overlong_ = true;
    }
    return out;
}

StdinChannel::StdinChannel(Executor execute, QObject* parent)
    : QObject(parent), execute_(std::move(execute)), notifier_(STDIN_FILENO, QSocketNotifier::Read) {
    connect(&notifier_, &QSocketNotifier::activated, this, &StdinChannel::_on_readable);
}

void StdinChannel::_on_readable() {
    char buffer[1024];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        // At end of input the descriptor stays readable, so an enabled notifier would fire without
        // end.
        notifier_.setEnabled(false);
        emit closed();
        return;
    }
    for (const LineBuffer::Line& line : lines_.add(QByteArray(buffer, int(n)))) {
        const QString answer = answer_for(line, execute_);
        if (!answer.isEmpty() && !print_line(answer)) {
            notifier_.setEnabled(false);
            emit closed(); // nobody reads the answers any more
            return;
        }
    }
}

ControlServer::ControlServer(Executor execute, QObject* parent)
    : QObject(parent), execute_(std::move(execute)) {
    connect(&server_, &QLocalServer::newConnection, this, &ControlServer::_on_new_connection);
}

ControlServer::~ControlServer() {
    server_.close();
}

QString ControlServer::listen(const QString& path) {
    // A socket file left behind would make listen fail, so it goes first; the access option must
    // also be set before listening.
    QLocalServer::removeServer(path);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(path))
        return QStringLiteral("--control: cannot listen on %1: %2").arg(path, server_.errorString());
    return {};
}

void ControlServer::_on_new_connection() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        // The lambda holds the buffer, so it lives exactly as long as the connection it serves.
        auto lines = std::make_shared<LineBuffer>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, lines] {
            for (const LineBuffer::Line& line : lines->add(socket->readAll())) {
                const QString answer = answer_for(line, execute_);
                if (!answer.isEmpty()) socket->write(answer.toUtf8() + '\n');
            }
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
}

} // namespace kelvra::sim
