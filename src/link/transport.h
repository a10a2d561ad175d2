#pragma once
// Byte transports under the RTU master: what it needs of a serial port or a TCP tunnel,
// and nothing more. Every operation may throw IoError when the transport itself fails
// (the device vanished, the peer closed, the connection was refused).

#include <QByteArray>
#include <QString>

#include <memory>
#include <stdexcept>

namespace kelvra {

// A failure of the transport itself, or of resolving a port (a missing access key).
// Distinct from the link errors of a transaction.
class IoError : public std::runtime_error {
public:
    explicit IoError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

struct SerialSettings {
    int baud = 57600;
    char parity = 'E'; // 'N', 'E' or 'O'
    int stopbits = 1;  // 1 or 2
    double timeout = 0.5;
};

class Transport {
public:
    virtual ~Transport() = default;
    virtual void write(const QByteArray& bytes) = 0;
    virtual void flush() = 0;
    // Up to n bytes: returns once n bytes have arrived or the timeout has run out since
    // the read began, with whatever has arrived.
    virtual QByteArray read(int n) = 0;
    virtual void set_timeout(double seconds) = 0;
    virtual double timeout() const = 0;
    // Drops bytes waiting in the input.
    virtual void reset_input() = 0;
    virtual void close() = 0;
};

// Opens a transport address: "socket://host:port" (raw TCP), "loop://" (bytes written
// come back), "hwgrep://pattern" (the first serial port whose name or description
// matches), or a serial device (a path, a "COM" name). Throws IoError.
std::unique_ptr<Transport> open_transport(const QString& address, const SerialSettings& settings);

} // namespace kelvra
