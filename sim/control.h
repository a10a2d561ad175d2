#pragma once
// The simulator's command channel: one command per line, one answer line per command,
// "ok" (perhaps followed by a value) or "error: " and the reason. The same commands
// come from stdin and from the --control socket.

#include <QString>
#include <QStringList>

#include <functional>

namespace kelvra::sim {

class Board;
class LineFaults;
class PtyPort;
class TunnelServer;

class Control {
public:
    Control(Board& board, LineFaults& faults, PtyPort* pty, TunnelServer* tunnel)
        : board_(board), faults_(faults), pty_(pty), tunnel_(tunnel) {}

    // Runs one command line and returns its answer line. Blank lines answer nothing (an
    // empty string).
    QString execute(const QString& line);
    // Called by "quit".
    std::function<void()> quit;

    // The commands, one per line, for the help texts.
    static QStringList command_help();

private:
    QString run(const QString& verb, const QStringList& args);
    QString status() const;
    QString hangup(const QString& which);
    QString set_fault(const QString& verb, const QStringList& args);
    QString set_register(const QStringList& args);
    QString get_register(const QStringList& args) const;

    Board& board_;
    LineFaults& faults_;
    PtyPort* pty_;
    TunnelServer* tunnel_;
};

} // namespace kelvra::sim
