#pragma once
// One line to the master (the pseudo-terminal, or the tunnel's client): bytes in, frames
// cut out, requests served by the board, replies shaped by the line faults and sent when
// the wire would have delivered them.

#include "frames.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include <functional>

namespace kelvra::sim {

class LineFaults;
class ModbusSlave;

inline constexpr int BAUD = 57600;
inline constexpr int BITS_PER_CHAR = 11; // start, 8 data, even parity, stop
inline constexpr int SILENCE_MS = 100;   // bytes left this long without a frame were a broken one

struct Timing {
    bool wire = false;  // add the time the request and the reply take on a 57600 baud line
    int latency_ms = 0; // add 0 to this many ms, as a USB adapter's latency timer does; the
                        // start value of LineFaults::latency, which the line reads
};

// Milliseconds a request and its reply spend on the wire, with the 3.5-character gap
// the slave waits before it may answer.
double wire_ms(int request_bytes, int reply_bytes);

class Line : public QObject {
    Q_OBJECT
public:
    using Sender = std::function<void(const QByteArray&)>;
    using Logger = std::function<void(const QString&)>;

    Line(ModbusSlave& slave, LineFaults& faults, Timing timing, Sender send, QObject* parent = nullptr);

    void receive(const QByteArray& bytes);
    // The peer went away: half-received requests and unsent replies are dropped.
    void reset();
    // Every frame in and out, for --verbose.
    void set_trace(Logger trace) { trace_ = std::move(trace); }

private:
    void _on_silence();
    void _send_due();
    void serve(const QByteArray& frame);

    struct Pending {
        qint64 due_ms;
        QByteArray bytes;
    };

    ModbusSlave& slave_;
    LineFaults& faults_;
    Timing timing_;
    Sender send_;
    Logger trace_;
    FrameSplitter splitter_;
    QTimer silence_;
    QTimer send_timer_;
    QElapsedTimer clock_;
    QList<Pending> queue_;
};

} // namespace kelvra::sim
