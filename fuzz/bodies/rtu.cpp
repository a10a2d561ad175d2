// Replies from the wire fed to the RTU master.
//
// The input is a list of steps, each:
//   op      1 byte: bits 0-1 the operation (read_regs, write_reg, write_regs, settle),
//                   bit 2 "append a correct CRC to the reply", bit 7 with settle: close
//   slave   1 byte: the address the master asks (1 + byte % 247)
//   addr    2 bytes
//   arg     2 bytes: register count (read_regs 1..125, write_regs 1..123) or the value
//   length  1 byte, then that many reply bytes (the board's answer to this request)
// Every operation must end in a result or a LinkError/IoError; a result must come from a
// well-formed reply to the very request that was sent.

#include "bodies/bodies.h"
#include "bodies/reader.h"

#include "link/rtu.h"
#include "support/fake_transport.h"

#include <memory>

namespace kelvra::fuzz {

namespace {

constexpr const char* BODY = "rtu_replies";

int word_at(const QByteArray& frame, int at) {
    return (std::uint8_t(frame.at(at)) << 8) | std::uint8_t(frame.at(at + 1));
}

// The reply the master must have read for a successful operation: exactly `length` bytes,
// addressed from `slave`, echoing `function`, with a correct CRC.
void require_frame(const QByteArray& reply, int length, int slave, int function) {
    if (reply.size() < length) violated(BODY, "a result from a reply shorter than its frame");
    const QByteArray frame = reply.left(length);
    if (!crc_ok(frame)) violated(BODY, "a result from a reply with a wrong CRC");
    if (std::uint8_t(frame.at(0)) != slave) violated(BODY, "a result from another slave's reply");
    if (std::uint8_t(frame.at(1)) != function) violated(BODY, "a result from a reply to another function");
}

} // namespace

void rtu_replies(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    auto script = std::make_shared<testing::Script>();
    Master master(std::make_unique<testing::FakeTransport>(script), 1, 0.01);
    int steps = 0;
    while (!in.done() && steps++ < 64) {
        const int op = in.byte();
        master.slave = 1 + in.byte() % 247;
        const int addr = in.word();
        const int arg = in.word();
        QByteArray reply = in.bytes(std::size_t(in.byte()));
        if (op & 0x04) reply = with_crc(reply);
        const qsizetype sent_before = script->written.size();
        script->replies = {reply};
        try {
            switch (op & 0x03) {
            case 0: {
                const int count = 1 + arg % 125;
                const QList<int> words = master.read_regs(addr, count);
                require_frame(reply, 5 + 2 * count, master.slave, 0x03);
                if (words.size() != count) violated(BODY, "read_regs returned another number of words");
                for (int i = 0; i < count; ++i)
                    if (words.at(i) != word_at(reply, 3 + 2 * i))
                        violated(BODY, "read_regs returned words that the reply did not hold");
                break;
            }
            case 1:
                master.write_reg(addr, arg);
                require_frame(reply, 8, master.slave, 0x06);
                if (word_at(reply, 2) != addr || word_at(reply, 4) != arg)
                    violated(BODY, "write_reg accepted an echo of another write");
                break;
            case 2: {
                QList<int> values;
                for (int i = 0, n = 1 + arg % 123; i < n; ++i)
                    values << ((addr + 7 * i) & 0xFFFF);
                master.write_regs(addr, values);
                require_frame(reply, 8, master.slave, 0x10);
                if (word_at(reply, 4) != values.size()) violated(BODY, "write_regs accepted a wrong count");
                break;
            }
            default:
                if (op & 0x80)
                    master.close();
                else
                    master.settle(0.0, 0.0);
                break;
            }
        } catch (const LinkError&) {
        } catch (const IoError&) {
        }
        // Every request that went out is a whole frame to the addressed slave.
        for (qsizetype i = sent_before; i < script->written.size(); ++i) {
            const QByteArray& request = script->written.at(i);
            if (request.size() < 4 || !crc_ok(request) || std::uint8_t(request.at(0)) != master.slave)
                violated(BODY, "the master sent a malformed request");
        }
        script->replies.clear();
    }
}

} // namespace kelvra::fuzz
