#include "frames.h"

#include "link/rtu.h"

#include <algorithm>
#include <cstdint>

namespace kelvra::sim {

namespace {

bool crc_at(const QByteArray& buffer, int at, int len) {
    return at + len <= buffer.size() && crc_ok(buffer.mid(at, len));
}

} // namespace

int FrameSplitter::known_length(int at) const {
    if (buffer_.size() - at < 2) return -1;
    switch (std::uint8_t(buffer_.at(at + 1))) {
    case 0x03:
    case 0x06:
        return 8;
    case 0x10:
        if (buffer_.size() - at < 7) return -1;
        return 9 + std::uint8_t(buffer_.at(at + 6));
    default:
        return 0;
    }
}

int FrameSplitter::good_frame_after(int from) const {
    for (int at = from; at + 4 <= buffer_.size(); ++at) {
        const int len = known_length(at);
        if (len > 0 && crc_at(buffer_, at, len)) return at;
    }
    return -1;
}

void FrameSplitter::drop(int count, Result& result) {
    buffer_.remove(0, count);
    if (!in_garbage_) ++result.errors;
    in_garbage_ = true;
}

FrameSplitter::Result FrameSplitter::feed(const QByteArray& bytes) {
    Result result;
    buffer_ += bytes;
    // Nothing a master sends is this long; a flood of noise is dropped in bulk.
    if (buffer_.size() > 4 * MAX_ADU) drop(int(buffer_.size()) - MAX_ADU, result);

    while (buffer_.size() >= 4) {
        int len = known_length(0);
        if (len == 0) {
            // Another function: its length is wherever a CRC first checks.
            const int limit = int(std::min<qsizetype>(buffer_.size(), MAX_ADU));
            for (int n = 4; n <= limit && len == 0; ++n)
                if (crc_at(buffer_, 0, n)) len = n;
            if (len == 0 && buffer_.size() >= MAX_ADU) {
                drop(1, result);
                continue;
            }
        }
        if (len > 0 && buffer_.size() >= len) {
            if (crc_at(buffer_, 0, len)) {
                result.frames.append(buffer_.left(len));
                buffer_.remove(0, len);
                in_garbage_ = false;
            } else {
                drop(1, result);
            }
            continue;
        }
        // The head cannot complete yet. If a good frame already follows it, the head was
        // noise; otherwise wait for more bytes or for the line to fall silent.
        const int next = good_frame_after(1);
        if (next < 0) break;
        drop(next, result);
    }
    return result;
}

int FrameSplitter::flush() {
    const int errors = buffer_.isEmpty() || in_garbage_ ? 0 : 1;
    clear();
    return errors;
}

void FrameSplitter::clear() {
    buffer_.clear();
    in_garbage_ = false;
}

} // namespace kelvra::sim
