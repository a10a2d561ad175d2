#pragma once
// Where commands come from and announcements go: stdout lines (the pty path, the tunnel
// address, the answers to stdin commands), stdin read line by line, and a UNIX socket
// for commands from other programs.

#include <QByteArray>
#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <functional>
#include <memory>

namespace kelvra::sim {

using Executor = std::function<QString(const QString&)>;

inline constexpr int COMMAND_LINE_MAX = 4096;

// Writes one line to stdout and flushes it, so a reader on a pipe sees it at once.
// Returns false when stdout is gone.
bool print_line(const QString& line);
// One line to stderr, prefixed with the program's name.
void log_line(const QString& line);

// Splits a byte stream into lines; overlong lines are cut off and reported as such.
class LineBuffer {
public:
    struct Line {
        QByteArray text; // without the line feed (and a carriage return before it)
        bool overlong = false;
    };
    // Complete lines found after adding `bytes`.
    QList<Line> add(const QByteArray& bytes);

private:
    QByteArray pending_;
    bool overlong_ = false;
};

// Commands on stdin, answers on stdout. Emits `closed` at end of input.
class StdinChannel : public QObject {
    Q_OBJECT
public:
    explicit StdinChannel(Executor execute, QObject* parent = nullptr);

signals:
    void closed();

private:
    void _on_readable();

    Executor execute_;
    QSocketNotifier notifier_;
    LineBuffer lines_;
};

// Commands over a UNIX socket: any number of clients, each line answered on the same
// connection.
class ControlServer : public QObject {
    Q_OBJECT
public:
    explicit ControlServer(Executor execute, QObject* parent = nullptr);
    ~ControlServer() override;
    // Returns an error text, or empty. A stale socket file of the same name is replaced.
    QString listen(const QString& path);

private:
    void _on_new_connection();

    Executor execute_;
    QLocalServer server_;
};

} // namespace kelvra::sim
