/*
 * Carries one master's bytes to the board and the board's replies back. receive() cuts the bytes
 * into frames and serves each complete one at once; serve() lets pending faults lose the request
 * or alter the reply, then queues the reply with a due time that _send_due() keeps on a monotonic
 * clock. Bytes left over start the silence timer, which turns them into a frame error if nothing
 * more arrives in time.
 */
#include "line.h"

#include "board.h"
#include "faults.h"
#include "slave.h"

#include <algorithm>
#include <cmath>

namespace kelvra::sim {

// An 8-byte request with a 21-byte reply makes 32.5 characters: 32.5 x 11 x 1000 / 57600, about
// 6.2 ms.
double wire_ms(int request_bytes, int reply_bytes) {
    return (request_bytes + 3.5 + reply_bytes) * BITS_PER_CHAR * 1000.0 / BAUD;
}

Line::Line(ModbusSlave& slave, LineFaults& faults, Timing timing, Sender send, QObject* parent)
    : QObject(parent), slave_(slave), faults_(faults), timing_(timing), send_(std::move(send)) {
    silence_.setSingleShot(true);
    silence_.setInterval(SILENCE_MS);
    connect(&silence_, &QTimer::timeout, this, &Line::_on_silence);
    send_timer_.setSingleShot(true);
    send_timer_.setTimerType(Qt::PreciseTimer);
    connect(&send_timer_, &QTimer::timeout, this, &Line::_send_due);
    clock_.start();
}

void Line::receive(const QByteArray& bytes) {
    // A board that is still booting has its UART off: what arrives is lost.
    if (slave_.board().booting()) {
        // Also drops a request half received before the boot, so its head cannot be joined to
        // bytes that arrive afterwards.
        splitter_.clear();
        return;
    }
    if (trace_) trace_(QStringLiteral("<- %1").arg(QString::fromLatin1(bytes.toHex(' '))));
    const FrameSplitter::Result result = splitter_.feed(bytes);
    for (int i = 0; i < result.errors; ++i)
        slave_.frame_error();
    for (const QByteArray& frame : result.frames)
        serve(frame);
    if (splitter_.pending())
        silence_.start();
    else
        silence_.stop();
}

void Line::_on_silence() {
    if (splitter_.flush() > 0 && !slave_.board().booting()) slave_.frame_error();
}

void Line::serve(const QByteArray& frame) {
    // Tested before swallow(), so a frame for another address does not use up a pending silence.
    if (!slave_.addressed_to_board(frame)) return;
    if (faults_.swallow()) {
        if (trace_) trace_(QStringLiteral("   request lost on the line (silence)"));
        return;
    }
    const auto reply = slave_.serve(frame);
    if (!reply) return;
    const QByteArray bytes = faults_.shape(*reply);
    double delay = faults_.extra_delay_ms() + faults_.latency_ms(faults_.latency);
    if (timing_.wire) delay += wire_ms(int(frame.size()), int(bytes.size()));
    // Replies leave in order: none overtakes one that is still waiting.
    qint64 due = clock_.elapsed() + qint64(std::ceil(delay));
    // With a reply waiting until 600 ms, a new one due at 50 ms is moved to 600 as well.
    if (!queue_.isEmpty()) due = std::max(due, queue_.last().due_ms);
    queue_.append({due, bytes});
    _send_due();
}

void Line::_send_due() {
    const qint64 now = clock_.elapsed();
    while (!queue_.isEmpty() && queue_.first().due_ms <= now) {
        const QByteArray bytes = queue_.takeFirst().bytes;
        if (trace_) trace_(QStringLiteral("-> %1").arg(QString::fromLatin1(bytes.toHex(' '))));
        send_(bytes);
    }
    if (!queue_.isEmpty()) send_timer_.start(int(std::max<qint64>(0, queue_.first().due_ms - now)));
}

void Line::reset() {
    splitter_.clear();
    silence_.stop();
    queue_.clear();
    send_timer_.stop();
}

} // namespace kelvra::sim
