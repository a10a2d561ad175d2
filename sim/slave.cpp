/*
 * Turns one request frame into one reply frame. serve() checks length and address, cuts out the
 * body and picks the function; the board does the register work, and a non-zero result of its
 * read() or write() goes into the reply as the exception code. Counters and the slave address live
 * in the board, so nothing is kept here between frames. The CRC of the request is cut off without
 * being checked: callers must do that first and report bad frames through frame_error().
 */
#include "slave.h"

#include "board.h"

#include "link/rtu.h"

#include <cstdint>

namespace kelvra::sim {

namespace {

constexpr int MAX_READ = 125;  // registers in one function 3 reply
constexpr int MAX_WRITE = 123; // registers in one function 16 request

// High byte first: 0x01 0x2C gives 1 * 256 + 44 = 300. The caller must make sure that at + 1 lies
// inside the array.
int word_at(const QByteArray& bytes, int at) {
    return (std::uint8_t(bytes.at(at)) << 8) | std::uint8_t(bytes.at(at + 1));
}

void append_word(QByteArray& out, int value) {
    out.append(char((value >> 8) & 0xFF));
    out.append(char(value & 0xFF));
}

} // namespace

bool ModbusSlave::addressed_to_board(const QByteArray& frame) const {
    return !frame.isEmpty() && std::uint8_t(frame.at(0)) == board_.slave();
}

void ModbusSlave::frame_error() {
    board_.note_frame_error();
}

QByteArray ModbusSlave::exception_reply(int slave, int function, int code) {
    board_.note_exception();
    QByteArray pdu;
    pdu.append(char(slave));
    // The top bit marks a refusal: function 3 is answered as 0x83, function 16 as 0x90.
    pdu.append(char((function | 0x80) & 0xFF));
    pdu.append(char(code));
    return with_crc(pdu);
}

std::optional<QByteArray> ModbusSlave::serve(const QByteArray& frame) {
    // Address, function and two CRC bytes are the least a frame can hold; the body may then be
    // empty.
    if (frame.size() < 4 || !addressed_to_board(frame)) return std::nullopt;
    board_.note_frame_ok();
    const int slave = std::uint8_t(frame.at(0));
    const int function = std::uint8_t(frame.at(1));
    const QByteArray body = frame.mid(2, frame.size() - 4); // after address and function, before CRC

    switch (function) {
    case 0x03: {
        if (body.size() != 4) return exception_reply(slave, function, EXC_ILLEGAL_VALUE);
        const int addr = word_at(body, 0);
        const int count = word_at(body, 2);
        if (count < 1 || count > MAX_READ) return exception_reply(slave, function, EXC_ILLEGAL_VALUE);
        QList<int> words;
        if (const int code = board_.read(addr, count, words)) return exception_reply(slave, function, code);
        QByteArray reply;
        reply.append(char(slave));
        reply.append(char(function));
        reply.append(char(2 * count));
        for (int w : words)
            append_word(reply, w);
        return with_crc(reply);
    }
    case 0x06: {
        if (body.size() != 4) return exception_reply(slave, function, EXC_ILLEGAL_VALUE);
        if (const int code = board_.write(word_at(body, 0), {word_at(body, 2)}))
            return exception_reply(slave, function, code);
        return frame; // the echo of the request
    }
    case 0x10: {
        if (body.size() < 5) return exception_reply(slave, function, EXC_ILLEGAL_VALUE);
        const int addr = word_at(body, 0);
        const int count = word_at(body, 2);
        const int bytes = std::uint8_t(body.at(4));
        // The lengths must agree: 2 registers need a byte count of 4 and a body of 9. This also
        // keeps word_at() in the loop below inside the body.
        if (count < 1 || count > MAX_WRITE || bytes != 2 * count || body.size() != 5 + bytes)
            return exception_reply(slave, function, EXC_ILLEGAL_VALUE);
        QList<int> values;
        for (int i = 0; i < count; ++i)
            values.append(word_at(body, 5 + 2 * i));
        if (const int code = board_.write(addr, values)) return exception_reply(slave, function, code);
        // Address, function, start address and count are repeated without the values, so unlike
        // the echo of function 6 this needs a new CRC.
        return with_crc(frame.left(6));
    }
    default:
        return exception_reply(slave, function, EXC_ILLEGAL_FUNCTION);
    }
}

} // namespace kelvra::sim
