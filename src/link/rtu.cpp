/*
 * Turns an operator's port string into a transport address plus an optional tunnel key, then runs
 * Modbus RTU requests over the opened transport. resolve_port() decides between a local port and
 * the tunnel, and looks up the key when one is needed. The Master constructor opens that address
 * and sends the key line before any Modbus frame. read_regs(), write_reg() and write_regs() build
 * a request body and pass it to transact(), which adds address and CRC, reads the reply and checks
 * it. Each of the three then checks its own fields in the body that comes back. Failures leave as
 * exceptions, so a normal return means that the checks passed.
 */
#include "link/rtu.h"

#include "link/build_config.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>

#include <array>

namespace kelvra {

// ---- errors and CRC -----------------------------------------------------------------

QString exception_name(int code) {
    switch (code) {
    case 1: return QStringLiteral("illegal function");
    case 2: return QStringLiteral("illegal data address");
    case 3: return QStringLiteral("illegal data value");
    case 4: return QStringLiteral("slave device failure");
    case 6: return QStringLiteral("slave device busy");
    default: return QStringLiteral("unknown");
    }
}

// The text joins number and name: code 2 gives "exception 02 (illegal data address)".
ModbusException::ModbusException(int code)
    : LinkError(QString::asprintf("exception %02X (", code & 0xFF) + exception_name(code) + QLatin1Char(')')),
      code_(code) {}

// Bitwise CRC with the reflected polynomial 0xA001, starting from 0xFFFF as Modbus RTU requires.
// An empty array therefore gives 0xFFFF.
std::uint16_t crc16(const QByteArray& data) {
    std::uint16_t crc = 0xFFFF;
    for (const char c : data) {
        // The cast keeps a byte of 0x80 or more from being sign-extended into the upper half of
        // the CRC.
        crc ^= std::uint8_t(c);
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? std::uint16_t((crc >> 1) ^ 0xA001) : std::uint16_t(crc >> 1);
    }
    return crc;
}

QByteArray with_crc(const QByteArray& payload) {
    const std::uint16_t crc = crc16(payload);
    QByteArray out = payload;
    // RTU sends the CRC low byte first, unlike the register words, which go high byte first. For
    // 01 03 00 00 00 0A the CRC is 0xCDC5, so C5 and then CD are appended.
    out.append(char(crc & 0xFF));
    out.append(char(crc >> 8));
    return out;
}

bool crc_ok(const QByteArray& frame) {
    // Four bytes are the least that can hold address, function and CRC; the check also keeps the
    // two index reads below in range.
    if (frame.size() < 4) return false;
    const std::uint16_t crc = crc16(frame.left(frame.size() - 2));
    const auto lo = std::uint8_t(frame.at(frame.size() - 2));
    const auto hi = std::uint8_t(frame.at(frame.size() - 1));
    return crc == std::uint16_t(lo | (hi << 8));
}

// ---- port strings -------------------------------------------------------------------

namespace {

constexpr std::array<const char*, 6> LOCAL_PREFIXES{"/", "socket://", "rfc2217://", "loop://", "hwgrep://", "COM"};
const QLatin1String TUNLOK_PREFIX("tunlok://");
constexpr int TUNLOK_PORT_FALLBACK = 5502;

bool is_local(const QString& port) {
    for (const char* prefix : LOCAL_PREFIXES)
        if (port.startsWith(QLatin1String(prefix))) return true;
    // A relative path counts as local only if it exists at this moment; otherwise the same text is
    // taken for a tunnel host name.
    return !port.isEmpty() && QFileInfo::exists(port);
}

struct DefaultPort {
    int port = TUNLOK_PORT_FALLBACK;
    QString error;
};

// Evaluated once, on first use, so later changes to the variable have no effect. A bad value does
// not throw: the text goes into error and port keeps the fallback 5502, which lets the caller
// decide how to report it.
const DefaultPort& default_port_setting() {
    static const DefaultPort setting = [] {
        DefaultPort s;
        if (!qEnvironmentVariableIsSet("TUNLOK_DEFAULT_PORT")) return s;
        const QString text = qEnvironmentVariable("TUNLOK_DEFAULT_PORT").trimmed();
        bool ok = false;
        const int value = text.toInt(&ok);
        if (!ok || value < 1 || value > 65535)
            s.error = QStringLiteral("TUNLOK_DEFAULT_PORT must be a whole number from 1 to 65535, not '%1'").arg(text);
        else
            s.port = value;
        return s;
    }();
    return setting;
}

QString key_missing_message() {
    return QStringLiteral("Kein Zugangsschlüssel für den Tunnel (TUNLOK_TOKEN oder %1)").arg(token_path());
}

} // namespace

QString default_host() { return QStringLiteral(KELVRA_DEFAULT_HOST); }

int tunlok_default_port() { return default_port_setting().port; }

QString tunlok_default_port_error() { return default_port_setting().error; }

QString token_path() {
    static const QString path = [] {
        const QString env = qEnvironmentVariable("TUNLOK_TOKEN_FILE");
        if (!env.isEmpty()) return env;
        return QDir::homePath() + QStringLiteral("/.config/kelvra/token");
    }();
    return path;
}

std::optional<FoundToken> find_token_with_source() {
    const QString env = qEnvironmentVariable("TUNLOK_TOKEN").trimmed();
    // A blank variable counts as unset and falls through to the key file. A file that cannot be
    // opened is treated like a missing one.
    if (!env.isEmpty()) return FoundToken{env, TokenSource::Environment};
    QFile file(token_path());
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // A key is a line of text; a file far larger than that is not a key file.
    const QString content = QString::fromUtf8(file.read(64 * 1024)).trimmed();
    if (content.isEmpty()) return std::nullopt;
    return FoundToken{content, TokenSource::KeyFile};
}

std::optional<QString> find_token() {
    if (auto found = find_token_with_source()) return found->key;
    return std::nullopt;
}

QString shown_port(const QString& port) {
    const qsizetype start = port.indexOf(TUNLOK_PREFIX);
    // Only blanks may stand before the prefix, because resolve_port() trims them and would still
    // accept the string as a tunnel address.
    if (start < 0 || !port.left(start).trimmed().isEmpty()) return port;
    const qsizetype key_from = start + TUNLOK_PREFIX.size();
    const qsizetype at = port.indexOf(QLatin1Char('@'), key_from);
    if (at < 0) return port;
    return port.left(key_from) + QString::fromUtf8("•••") + port.mid(at);
}

bool needs_token(const QString& raw_port) {
    const QString port = raw_port.trimmed();
    if (port.startsWith(TUNLOK_PREFIX)) return !port.mid(TUNLOK_PREFIX.size()).contains(QLatin1Char('@'));
    return !is_local(port);
}

ResolvedPort resolve_port(const QString& raw_port, const std::optional<QString>& given_key) {
    const QString port = raw_port.trimmed();
    // Order of precedence: key inside the port string, key from the caller, then environment or
    // key file. Blank keys are skipped at each stage, and finding none throws.
    auto required_key = [&](const QString& inline_key) -> QString {
        if (!inline_key.trimmed().isEmpty()) return inline_key.trimmed();
        if (given_key && !given_key->trimmed().isEmpty()) return given_key->trimmed();
        if (auto found = find_token()) return *found;
        throw IoError(key_missing_message());
    };

    // The tunnel prefix is tested before is_local(), and the address is checked before any key
    // lookup, so a malformed address is reported even when no key exists.
    if (port.startsWith(TUNLOK_PREFIX)) {
        QString rest = port.mid(TUNLOK_PREFIX.size());
        QString inline_key;
        const int at = int(rest.indexOf(QLatin1Char('@')));
        if (at >= 0) {
            inline_key = rest.left(at);
            rest = rest.mid(at + 1);
        }
        // The key never goes into a message: only the host part is named.
        if (!rest.contains(QLatin1Char(':')) || rest.endsWith(QLatin1Char(':')))
            throw IoError(QStringLiteral("tunnel address needs host:port: %1").arg(rest));
        return {QStringLiteral("socket://") + rest, required_key(inline_key)};
    }
    if (is_local(port)) return {port, std::nullopt};
    if (port.isEmpty()) throw IoError(QStringLiteral("no port given"));
    if (port.contains(QLatin1Char(':'))) return {QStringLiteral("socket://") + port, required_key({})};
    return {QStringLiteral("socket://%1:%2").arg(port, QString::number(tunlok_default_port())),
            required_key({})};
}

// ---- master -------------------------------------------------------------------------

namespace {

// Modbus words travel high byte first: 0x1234 becomes 12 34. Higher bits are dropped, so -1 is
// sent as FF FF.
QByteArray word(int value) {
    QByteArray out;
    out.append(char((value >> 8) & 0xFF));
    out.append(char(value & 0xFF));
    return out;
}

int word_at(const QByteArray& bytes, int at) {
    return (std::uint8_t(bytes.at(at)) << 8) | std::uint8_t(bytes.at(at + 1));
}

} // namespace

Master::Master(const QString& port, int slave_, int baud, char parity, int stopbits, double timeout_,
               const std::optional<QString>& key)
    : slave(slave_), timeout(timeout_) {
    const ResolvedPort resolved = resolve_port(port, key);
    transport_ = open_transport(resolved.address, SerialSettings{baud, parity, stopbits, timeout});
    // The key line has to be the first thing on the connection, ahead of the first request. Ports
    // without a key get no extra bytes.
    if (resolved.key) {
        try {
            transport_->write(QByteArrayLiteral("TUNLOK ") + resolved.key->toUtf8() + '\n');
            transport_->flush();
        } catch (...) {
            // The destructor does not run for an object whose constructor throws, so the transport
            // is closed here before the error goes on.
            transport_->close();
            throw;
        }
    }
}

Master::Master(std::unique_ptr<Transport> transport, int slave_, double timeout_)
    : slave(slave_), timeout(timeout_), transport_(std::move(transport)) {}

Master::~Master() { close(); }

// May be called more than once, since the destructor calls it again after an explicit close. The
// transport object is kept, so its own close() must tolerate repetition.
void Master::close() {
    if (!transport_) return;
    try {
        transport_->close();
    } catch (const std::exception&) {
        // closing a port that already failed has nothing left to report
    }
}

// Sends one request and returns the reply from function code to last data byte. expected_len is
// the length of the whole normal reply, address and CRC included. The timeout applies to each
// read, so a slow reply can take up to two of them.
QByteArray Master::transact(const QByteArray& pdu, int expected_len) {
    if (!transport_) throw IoError(QStringLiteral("port is closed"));
    // timeout is a public field and settle() changes the transport's value, so it is set anew for
    // each request.
    transport_->set_timeout(timeout);
    // Leftovers of an earlier reply must go before the request is sent; dropping input later could
    // discard the answer itself.
    transport_->reset_input();
    const QByteArray request = with_crc(QByteArray(1, char(slave & 0xFF)) + pdu);
    transport_->write(request);
    transport_->flush();

    // An exception reply is exactly 5 bytes: address, function with the top bit set, code and two
    // CRC bytes. Asking for the full normal length at once would make each exception wait out the
    // timeout.
    QByteArray frame = transport_->read(5);
    if (frame.isEmpty()) throw NoReply(QString::asprintf("no response within %.2f s", timeout));
    if (frame.size() < 5) throw BadReply(QStringLiteral("runt frame: %1 bytes").arg(frame.size()));
    // The CRC must match as well, because noise can set the top bit in a normal reply. Such a
    // frame is read to its full length and judged below.
    const bool exception_reply = (std::uint8_t(frame.at(1)) & 0x80) && crc_ok(frame);
    if (!exception_reply) {
        frame += transport_->read(expected_len - 5);
        if (frame.size() < expected_len)
            throw BadReply(QStringLiteral("short frame: %1 of %2 bytes").arg(frame.size()).arg(expected_len));
    }

    // The CRC comes first: until it matches, address and function may themselves be damaged and
    // would give a misleading error.
    if (!crc_ok(frame)) throw BadCrc(QStringLiteral("CRC mismatch"));
    const int from = std::uint8_t(frame.at(0));
    if (from != slave) throw WrongSlave(QStringLiteral("reply from slave %1, expected %2").arg(from).arg(slave));
    const int function = std::uint8_t(frame.at(1));
    if (function & 0x80) throw ModbusException(std::uint8_t(frame.at(2)));
    const int sent = std::uint8_t(pdu.at(0));
    if (function != sent) throw BadReply(QString::asprintf("function %02X echoed as %02X", sent, function));
    // Drops the address in front and the CRC behind. A 7-byte reply to a one-register read leaves
    // 4 bytes: function, byte count and two data bytes.
    return frame.mid(1, frame.size() - 3);
}

QList<int> Master::read_regs(int addr, int count) {
    // The 5 fixed bytes are address, function, byte count and CRC. Two registers make a reply of 9
    // bytes.
    const QByteArray body = transact(QByteArray(1, char(0x03)) + word(addr) + word(count), 5 + 2 * count);
    const int byte_count = std::uint8_t(body.at(1));
    if (byte_count != 2 * count || body.size() != 2 + byte_count)
        throw BadReply(QStringLiteral("byte count %1 for %2 registers").arg(byte_count).arg(count));
    QList<int> words;
    words.reserve(count);
    for (int i = 0; i < count; ++i) words.append(word_at(body, 2 + 2 * i));
    return words;
}

void Master::write_reg(int addr, int value) {
    // The normal reply repeats the request, which is 8 bytes with address and CRC.
    const QByteArray body = transact(QByteArray(1, char(0x06)) + word(addr) + word(value), 8);
    const int echo_addr = word_at(body, 1);
    const int echo_value = word_at(body, 3);
    // Masked like the words that were sent: a value of -1 goes out as FFFF and comes back as
    // 65535.
    if (echo_addr != (addr & 0xFFFF) || echo_value != (value & 0xFFFF))
        throw BadReply(QStringLiteral("write echo (%1, %2), expected (%3, %4)")
                           .arg(echo_addr)
                           .arg(echo_value)
                           .arg(addr)
                           .arg(value));
}

void Master::write_regs(int addr, const QList<int>& values) {
    QByteArray pdu = QByteArray(1, char(0x10)) + word(addr) + word(int(values.size()));
    // The byte count has a single byte, which fits up to 127 values.
    pdu.append(char((2 * values.size()) & 0xFF));
    for (int v : values) pdu += word(v);
    const QByteArray body = transact(pdu, 8);
    // The reply holds the start address at offset 1 and the number of registers written at offset
    // 3.
    const int echoed = word_at(body, 3);
    if (echoed != values.size())
        throw BadReply(QStringLiteral("wrote %1 registers, expected %2").arg(echoed).arg(values.size()));
}

void Master::settle(double wait, double quiet) {
    if (!transport_) return;
    const double saved = transport_->timeout();
    // Puts the old timeout back on every way out, including an exception from read().
    struct Restore {
        Transport* t;
        double timeout;
        ~Restore() { t->set_timeout(timeout); }
    } restore{transport_.get(), saved};
    transport_->set_timeout(wait);
    if (transport_->read(1).isEmpty()) return;
    transport_->set_timeout(quiet);
    // A line that keeps talking is cut off after a few seconds; the next request's own
    // discard and checks deal with whatever is left.
    QElapsedTimer clock;
    clock.start();
    // An empty read means that a whole window of quiet seconds passed without a byte. The clock is
    // looked at after each read, so the last window may run past the limit.
    while (!transport_->read(4096).isEmpty() && clock.elapsed() < 3000) {
    }
}

} // namespace kelvra
