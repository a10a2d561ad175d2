#pragma once
// The board's serial line as a pseudo-terminal: the simulator holds the master side, the
// program opens the slave side (/dev/pts/N) as its serial port.
//
// When the program closes the port, reads on the master side fail with EIO until the
// slave side is opened again. The port then stops listening, puts the terminal back into
// a plain raw state (its settings would otherwise outlive the close) and looks every
// 20 ms whether someone has opened it again. A hang-up closes the master side, so that
// the program sees its port vanish, and makes a new pseudo-terminal with a new path.

#include "line.h"

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <memory>

namespace kelvra::sim {

class PtyPort : public QObject {
    Q_OBJECT
public:
    // `link`: a symbolic link kept pointing at the current pseudo-terminal; may be empty.
    PtyPort(ModbusSlave& slave, LineFaults& faults, Timing timing, QString link, QObject* parent = nullptr);
    ~PtyPort() override;

    // Makes the pseudo-terminal (and the link). Returns an error text, or empty.
    QString open();
    // Path of the slave side, e.g. /dev/pts/7.
    QString path() const { return path_; }
    // Closes the master side and opens a new pseudo-terminal. Returns an error text, or empty.
    QString hangup();
    Line& line() { return *line_; }

signals:
    void log(const QString& text);
    // A hang-up made a new pseudo-terminal at this path.
    void reopened(const QString& path);

private:
    void _on_readable();
    void _look_for_peer();
    void close_master();
    void make_raw();
    void send(const QByteArray& bytes);
    QString update_link();

    QString link_;
    int master_ = -1;
    QString path_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer peer_timer_;
    Line* line_;
    bool peer_present_ = false;
};

} // namespace kelvra::sim
