#pragma once
// Cutting Modbus RTU requests out of a byte stream. A pseudo-terminal or a TCP tunnel
// has no character timing, so the 3.5-character gap that ends a frame on a real line
// cannot be seen: requests are cut by their known length (functions 3 and 6 are 8 bytes,
// function 16 is 9 bytes plus its byte count) and, for other functions, by the first
// length whose CRC checks. Bytes that form no frame are dropped one at a time until a
// good frame starts; each such run counts as one bad frame, as the firmware's UART
// error counter would see it.

#include <QByteArray>
#include <QList>

namespace kelvra::sim {

inline constexpr int MAX_ADU = 256; // the longest RTU frame

class FrameSplitter {
public:
    struct Result {
        QList<QByteArray> frames; // complete frames with a good CRC, in order
        int errors = 0;           // runs of bytes dropped as broken frames
    };

    Result feed(const QByteArray& bytes);
    // The line fell silent with bytes left over: they were a broken frame. Returns 1 if
    // that counts as a new error, else 0.
    int flush();
    bool pending() const { return !buffer_.isEmpty(); }
    void clear();

private:
    // Length of the frame at `at` if it can be told yet: > 0 known, 0 unknown function,
    // -1 more bytes needed to tell.
    int known_length(int at) const;
    // Position after `from` where a complete frame with a good CRC starts, or -1.
    int good_frame_after(int from) const;
    void drop(int count, Result& result);

    QByteArray buffer_;
    bool in_garbage_ = false;
};

} // namespace kelvra::sim
