/*
 * Damages, delays or drops replies according to counters of pending faults, each used up by one
 * per affected message. The noise and the random latency draw from the same generator.
 */
#include "faults.h"

#include "link/registers.h"
#include "link/rtu.h"

#include <QStringList>

#include <algorithm>
#include <cstdint>

namespace kelvra::sim {

bool LineFaults::swallow() {
    if (silence <= 0) return false;
    --silence;
    return true;
}

QByteArray LineFaults::noise(int length) {
    std::uniform_int_distribution<int> byte(0, 255);
    QByteArray out(length, '\0');
    // Noise must never pass for a frame, not even for a five-byte exception reply.
    do {
        // Redraws all bytes on a match; random data hits a valid CRC about once in 65536 tries, so
        // repeats are rare.
        for (auto& c : out)
            c = char(byte(rng_));
    } while (crc_ok(out) || (out.size() >= 5 && crc_ok(out.left(5))));
    return out;
}

// At most one fault applies to a reply, in the order tested: with garbage and runt both at 1, the
// first reply is noise and the second is cut. Replies under four bytes pass unchanged and use up
// nothing.
QByteArray LineFaults::shape(const QByteArray& reply) {
    if (reply.size() < 4) return reply;
    if (garbage > 0) {
        --garbage;
        return noise(int(reply.size()));
    }
    if (badcrc > 0) {
        --badcrc;
        QByteArray out = reply;
        // XOR with a non-zero value always changes the byte.
        out[out.size() - 1] = char(out.at(out.size() - 1) ^ 0x5A);
        return out;
    }
    if (wrongslave > 0) {
        --wrongslave;
        const int from = std::uint8_t(reply.at(0));
        QByteArray payload = reply.left(reply.size() - 2);
        // Address 1 becomes 2, and SLAVE_ADDR_MAX wraps to 1. The CRC is then recomputed, so only
        // the address is wrong.
        payload[0] = char(from % SLAVE_ADDR_MAX + 1);
        return with_crc(payload);
    }
    if (runt > 0) {
        --runt;
        return reply.left(3);
    }
    // 25 bytes become 12, 8 become 5, and 5 become 4.
    if (shortened > 0) {
        --shortened;
        // An exception reply is only five bytes: shortened, it is a runt.
        return reply.left(reply.size() <= 5 ? reply.size() - 1 : std::max<qsizetype>(5, reply.size() / 2));
    }
    return reply;
}

int LineFaults::extra_delay_ms() {
    if (delayed <= 0) return 0;
    --delayed;
    return delay_ms;
}

int LineFaults::latency_ms(int max_ms) {
    if (max_ms <= 0) return 0;
    return std::uniform_int_distribution<int>(0, max_ms)(rng_);
}

void LineFaults::clear() {
    silence = garbage = badcrc = wrongslave = runt = shortened = delayed = delay_ms = 0;
}

// delay_ms is left out because it has no effect unless `delayed` is above zero.
bool LineFaults::any() const {
    return silence || garbage || badcrc || wrongslave || runt || shortened || delayed;
}

QString LineFaults::summary() const {
    QStringList parts;
    const auto add = [&parts](const char* name, int n) {
        if (n > 0) parts << QStringLiteral("%1=%2").arg(QLatin1String(name), QString::number(n));
    };
    add("silence", silence);
    add("garbage", garbage);
    add("badcrc", badcrc);
    add("wrongslave", wrongslave);
    add("runt", runt);
    add("short", shortened);
    // The count comes first: three replies delayed by 500 ms read "delay=3x500".
    if (delayed > 0) parts << QStringLiteral("delay=%1x%2").arg(delayed).arg(delay_ms);
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(QLatin1Char(','));
}

} // namespace kelvra::sim
