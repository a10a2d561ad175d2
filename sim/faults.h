#pragma once
// Line faults ordered from the command channel: what happens to the next requests and
// replies on whichever line (pseudo-terminal or tunnel) they travel.
//
// - silence N: the next N requests for this board never reach it (no reply, no count,
//   the watchdog is not fed);
// - garbage N, badcrc N, wrongslave N, runt N, short N: the next N replies are replaced
//   by noise, sent with a broken CRC, sent from another address, cut to 3 bytes, or cut
//   to about half their length. The board itself has handled the request.
// - delay MS N: the next N replies leave MS milliseconds late.
// With several faults pending, silence comes first; then one reply takes the first of
// garbage, badcrc, wrongslave, runt and short that is pending, and a pending delay.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <random>

namespace kelvra::sim {

class LineFaults {
public:
    explicit LineFaults(std::uint32_t seed = 1) : rng_(seed) {}

    int silence = 0;
    int garbage = 0;
    int badcrc = 0;
    int wrongslave = 0;
    int runt = 0;
    int shortened = 0;
    int delayed = 0;
    int delay_ms = 0;
    // The USB adapter's latency timer: every reply waits 0 to this many ms (--latency, and
    // the "latency" command while running). Not a pending fault: "clear" keeps it.
    int latency = 0;

    // Whether this request is lost on the line; uses up one pending silence.
    bool swallow();
    // The reply as it arrives at the master; uses up the fault it applies.
    QByteArray shape(const QByteArray& reply);
    // Extra milliseconds for this reply; uses up one pending delay.
    int extra_delay_ms();
    // Latency of a USB adapter: a reply waits for its latency timer, 0 to `max_ms`.
    int latency_ms(int max_ms);

    void clear();
    bool any() const;
    // "silence=2 delay=3x600" or "none".
    QString summary() const;

private:
    QByteArray noise(int length);

    std::mt19937 rng_;
};

} // namespace kelvra::sim
