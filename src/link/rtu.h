#pragma once
// A small synchronous Modbus RTU master (functions 3, 6 and 16) and the rules that turn
// the port string the operator types into a transport address and a tunnel access key.

#include "link/transport.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace kelvra {

// Link errors: a transaction that failed on the wire. Each carries an English message.
class LinkError : public std::runtime_error {
public:
    explicit LinkError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};
// Nothing arrived within the timeout.
class NoReply : public LinkError {
public:
    using LinkError::LinkError;
};
// Something arrived, but not a well-formed reply to this request.
class BadReply : public LinkError {
public:
    using LinkError::LinkError;
};
// A whole reply whose checksum does not match: bits flipped on the line (noise, a missing
// termination, a baud rate or parity that does not match the board's).
class BadCrc : public BadReply {
public:
    using BadReply::BadReply;
};
// A good frame from another slave address: a second device on the bus, or a board
// that answers under an address other than the one asked.
class WrongSlave : public BadReply {
public:
    using BadReply::BadReply;
};
// The board answered with a Modbus exception.
class ModbusException : public LinkError {
public:
    explicit ModbusException(int code);
    int code() const { return code_; }

private:
    int code_;
};

// Text of a Modbus exception code; "unknown" for codes without a name.
QString exception_name(int code);

std::uint16_t crc16(const QByteArray& data);
QByteArray with_crc(const QByteArray& payload);
bool crc_ok(const QByteArray& frame);

// ---- port strings -------------------------------------------------------------------

// Default tunnel host and the built-in update address, fixed at build time.
QString default_host();
// TCP port of the tunnel for a bare host name: TUNLOK_DEFAULT_PORT, else 5502. Read once.
int tunlok_default_port();
// Why TUNLOK_DEFAULT_PORT is unusable (English, for stderr), or empty when it is fine.
QString tunlok_default_port_error();
// The key file: TUNLOK_TOKEN_FILE, else ~/.config/kelvra/token. Read once.
QString token_path();

// Where find_token() found its key.
enum class TokenSource { Environment, KeyFile };
struct FoundToken {
    QString key;
    TokenSource source;
};
// The access key from TUNLOK_TOKEN (trimmed, not blank), else the key file's content
// (trimmed, not empty), else none.
std::optional<FoundToken> find_token_with_source();
std::optional<QString> find_token();
// The port string as it may be shown on screen and in logs: the key of an inline tunnel
// form "tunlok://KEY@host:port" becomes "•••"; every other form stays as it is.
QString shown_port(const QString& port);
// Whether connecting to this port string needs a key from outside the string.
bool needs_token(const QString& port);

struct ResolvedPort {
    QString address;            // transport address, e.g. "socket://host:5502" or "/dev/ttyUSB0"
    std::optional<QString> key; // tunnel access key, when the form needs one
};
// Resolves a port string. A tunnel form whose key is found nowhere throws IoError with
// "Kein Zugangsschlüssel für den Tunnel (TUNLOK_TOKEN oder <key file>)". A key handed in
// by the caller (`given_key`) is used before find_token().
ResolvedPort resolve_port(const QString& port, const std::optional<QString>& given_key = std::nullopt);

// ---- master -------------------------------------------------------------------------

class Master {
public:
    // Resolves the port, opens the transport and, for the tunnel, sends the key line.
    // Throws IoError (missing key, port that cannot be opened); nothing is left open then.
    explicit Master(const QString& port, int slave = 1, int baud = 57600, char parity = 'E',
                    int stopbits = 1, double timeout = 0.5,
                    const std::optional<QString>& key = std::nullopt);
    // Over a transport that is already open (tests, fuzzing).
    Master(std::unique_ptr<Transport> transport, int slave = 1, double timeout = 0.5);
    ~Master();
    Master(const Master&) = delete;
    Master& operator=(const Master&) = delete;

    int slave = 1;
    double timeout = 0.5;

    QList<int> read_regs(int addr, int count = 1);
    void write_reg(int addr, int value);
    void write_regs(int addr, const QList<int>& values);
    void close();

    // Waits up to `wait` seconds for stray bytes; once any arrive, drops everything until
    // the line has been quiet for `quiet` seconds. Used after a request got no proper
    // reply, so that a late reply cannot be taken for the answer to the next request.
    void settle(double wait, double quiet);

    Transport* transport() { return transport_.get(); }

private:
    QByteArray transact(const QByteArray& pdu, int expected_len);

    std::unique_ptr<Transport> transport_;
};

} // namespace kelvra
