#pragma once
// The simulator's command line.

#include "board.h"
#include "line.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <stdexcept>

namespace kelvra::sim {

inline constexpr quint16 DEFAULT_TUNNEL_PORT = 5502;
inline constexpr int LATENCY_MAX_MS = 1000;

// A command line that cannot be run; the message says why.
class OptionError : public std::runtime_error {
public:
    explicit OptionError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

struct Options {
    bool help = false;
    bool version = false;

    bool pty = false;
    QString link;
    bool tunnel = false;
    QString tunnel_host = QStringLiteral("127.0.0.1");
    quint16 tunnel_port = DEFAULT_TUNNEL_PORT;
    QByteArray key; // never printed
    QString control;

    Firmware fw;
    int slave = 0; // 0: the address the EEPROM holds
    double knee = DEFAULT_KNEE;
    int uptime = 0;
    QString eeprom;
    Timing timing;
    std::uint32_t seed = 1;
    bool use_stdin = true;
    bool verbose = false;
};

// Parses the arguments (without the program name). `env_key` is the value of
// TUNLOK_TOKEN, used when --key is not given. Throws OptionError.
Options parse_options(const QStringList& arguments, const QByteArray& env_key);
// The text of --help.
QString help_text();

} // namespace kelvra::sim
