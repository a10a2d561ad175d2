#pragma once
// The firmware's Modbus RTU slave: decodes a request for functions 3, 6 and 16, hands it
// to the board and builds the reply or the exception reply. Frames for other addresses
// are not answered; there is no broadcast.

#include <QByteArray>

#include <optional>

namespace kelvra::sim {

class Board;

class ModbusSlave {
public:
    explicit ModbusSlave(Board& board) : board_(board) {}

    bool addressed_to_board(const QByteArray& frame) const;
    // A frame with a good CRC: the reply to send (CRC included), or none when the board
    // stays silent. The reply goes out from the address the request was sent to, also
    // when the request readdressed the board.
    std::optional<QByteArray> serve(const QByteArray& frame);
    // A frame that failed its CRC.
    void frame_error();

    Board& board() { return board_; }

private:
    QByteArray exception_reply(int slave, int function, int code);

    Board& board_;
};

} // namespace kelvra::sim
