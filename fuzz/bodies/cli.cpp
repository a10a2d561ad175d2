// The command line: arguments separated by NUL bytes, in whatever encoding arrives.
//
// Rules: parse_command_line never throws; a run has a poll rate above zero that the window
// can match to one it offers, and an address the address box can take; help and errors
// carry their text.

#include "bodies/bodies.h"

#include "app/cli.h"
#include "app/poll_rates.h"

#include <QByteArray>
#include <QStringList>

#include <cmath>

namespace kelvra::fuzz {

namespace {
constexpr const char* BODY = "command_line";
}

void command_line(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QStringList args;
    if (!bytes.isEmpty())
        for (const QByteArray& part : bytes.split('\0'))
            args << QString::fromUtf8(part);

    const ParseResult result = parse_command_line(args);
    switch (result.kind) {
    case ParseResult::Kind::Run: {
        const Options& o = result.options;
        if (!(std::isfinite(o.rate) && o.rate > 0)) violated(BODY, "a run with an unusable poll rate");
        // A tiny rate makes the interval infinite; the window then offers its slowest rate.
        const int offered = nearest_rate_index(o.interval());
        if (offered < 0 || offered >= int(POLL_RATES.size()))
            violated(BODY, "a poll rate the window cannot offer");
        if (o.slave < -1000000 || o.slave > 1000000)
            violated(BODY, "a slave address beyond what the box takes");
        if (!result.text.isEmpty()) violated(BODY, "a run with a message");
        break;
    }
    case ParseResult::Kind::Help:
        if (result.text != help_text()) violated(BODY, "help without the help text");
        break;
    case ParseResult::Kind::Error:
        if (!result.text.startsWith(QStringLiteral("usage: kelvra")))
            violated(BODY, "an error without the usage line");
        break;
    }
}

} // namespace kelvra::fuzz
