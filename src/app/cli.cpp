/*
 * Turns the argument list into a ParseResult in one pass from left to right, where help or the
 * first error ends the parse at once. Options that carry a value go through take_value, which
 * handles each spelling and moves the loop index past a value given as a separate word. When an
 * option is repeated, the last value wins. The help table, the list in is_option_name and the
 * parse loop are separate, so a new option has to be added to all three.
 */
#include "app/cli.h"

#include "link/rtu.h"

#include <algorithm>
#include <cmath>

namespace kelvra {

namespace {

struct OptionHelp {
    const char* names;
    const char* value;
    QString help;
};

QList<OptionHelp> option_table() {
    return {
        {"-h, --help", nullptr, QStringLiteral("show this help message and exit")},
        {"-p PORT, --port PORT", nullptr,
         QStringLiteral("bench address (default: the tunnel at %1), a serial device, or the sim's pty").arg(default_host())},
        {"-s SLAVE, --slave SLAVE", nullptr, QString()},
        {"--rate RATE", nullptr, QStringLiteral("poll rate in Hz (default 25, what the link sustains)")},
        {"--connect", nullptr, QStringLiteral("(default) connect on start")},
        {"--no-connect", nullptr, QStringLiteral("start without connecting")},
        {"--windowed", nullptr, QStringLiteral("start at the default size instead of maximised")},
    };
}

QString usage_line() {
    return QStringLiteral("usage: kelvra [-h] [-p PORT] [-s SLAVE] [--rate RATE] [--connect] [--no-connect] [--windowed]");
}

ParseResult error(const QString& why) {
    ParseResult r;
    r.kind = ParseResult::Kind::Error;
    r.text = usage_line() + QStringLiteral("\nkelvra: error: ") + why + QLatin1Char('\n');
    return r;
}

// Every option the program knows, as it may be typed on its own.
bool is_option_name(const QString& arg) {
    // The short names matter most here: take_value already refuses a following word that starts
    // with two dashes, but "-p -s 4" is caught as a missing port only through this list.
    static const QStringList names{QStringLiteral("-h"),           QStringLiteral("--help"),
                                   QStringLiteral("-p"),           QStringLiteral("--port"),
                                   QStringLiteral("-s"),           QStringLiteral("--slave"),
                                   QStringLiteral("--rate"),       QStringLiteral("--connect"),
                                   QStringLiteral("--no-connect"), QStringLiteral("--windowed")};
    return names.contains(arg);
}

// "--opt=value" or "--opt value" / "-p value" / "-pvalue". The word after an option is its
// value unless it is another option: `--port --no-connect` lacks a port, it does not name
// a host "--no-connect". A negative number ("-s -4") stays a value.
bool take_value(const QStringList& args, int& i, const QString& arg, const QString& long_name,
                const QString& short_name, std::optional<QString>& value, bool& matched) {
    // Returning false means the option matched but its value is missing. Returning true with
    // matched unset means the argument is some other option and nothing was consumed. Callers
    // therefore test the result first, then matched, and only then read value.
    matched = false;
    if (arg == long_name || (!short_name.isEmpty() && arg == short_name)) {
        matched = true;
        if (i + 1 >= args.size()) return false;
        const QString& next = args.at(i + 1);
        if (is_option_name(next) || next.startsWith(QLatin1String("--"))) return false;
        // i is the caller's loop index; advancing it keeps the value from being parsed as an
        // argument of its own.
        value = args.at(++i);
        return true;
    }
    if (arg.startsWith(long_name + QLatin1Char('='))) {
        matched = true;
        // "--port=" yields an empty string, which counts as a value, so the port is set but empty.
        // An empty slave or rate fails later, in the number conversion.
        value = arg.mid(long_name.size() + 1);
        return true;
    }
    // "-s4" gives "4". Long options can't land here, since their second character is a dash.
    if (!short_name.isEmpty() && arg.startsWith(short_name) && arg.size() > short_name.size()) {
        matched = true;
        value = arg.mid(short_name.size());
        return true;
    }
    return true;
}

} // namespace

QString help_text() {
    QString out = usage_line() + QStringLiteral("\n\nvelmora testbench GUI\n\noptions:\n");
    for (const OptionHelp& o : option_table()) {
        const QString names = QString::fromLatin1(o.names);
        if (o.help.isEmpty()) {
            out += QStringLiteral("  %1\n").arg(names);
        } else if (names.size() <= 22) {
            // Two leading spaces plus names padded to 24 start the help text at column 26. Names
            // longer than 22 would leave no clear gap, so their help goes on the next line,
            // indented by the same 26.
            out += QStringLiteral("  %1%2\n").arg(names.leftJustified(24), o.help);
        } else {
            out += QStringLiteral("  %1\n%2%3\n").arg(names, QString(26, QLatin1Char(' ')), o.help);
        }
    }
    return out;
}

ParseResult parse_command_line(const QStringList& args) {
    ParseResult r;
    bool no_connect = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString arg = args.at(i);
        // Help wins over anything after it: "--help --bogus" prints the help, while "--bogus
        // --help" is an error.
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            r.kind = ParseResult::Kind::Help;
            r.text = help_text();
            return r;
        }
        // Connecting is the default, so the flag only has to be accepted. It doesn't cancel a
        // --no-connect on the same line.
        if (arg == QLatin1String("--connect")) continue;
        if (arg == QLatin1String("--no-connect")) {
            no_connect = true;
            continue;
        }
        if (arg == QLatin1String("--windowed")) {
            r.options.windowed = true;
            continue;
        }
        std::optional<QString> value;
        bool matched = false;
        if (!take_value(args, i, arg, QStringLiteral("--port"), QStringLiteral("-p"), value, matched))
            return error(QStringLiteral("argument -p/--port: expected one argument"));
        if (matched) {
            r.options.port = *value;
            continue;
        }
        if (!take_value(args, i, arg, QStringLiteral("--slave"), QStringLiteral("-s"), value, matched))
            return error(QStringLiteral("argument -s/--slave: expected one argument"));
        if (matched) {
            bool ok = false;
            // Parsing in 64 bits lets the clamp act before the cast to int: 5000000000 becomes
            // 1000000 instead of wrapping. A number too large even for 64 bits is reported as
            // invalid.
            const long long slave = value->trimmed().toLongLong(&ok);
            if (!ok) return error(QStringLiteral("argument -s/--slave: invalid int value: '%1'").arg(*value));
            // The address box clamps; keep the number in int range on the way there.
            r.options.slave = int(std::clamp<long long>(slave, -1000000, 1000000));
            continue;
        }
        if (!take_value(args, i, arg, QStringLiteral("--rate"), QString(), value, matched))
            return error(QStringLiteral("argument --rate: expected one argument"));
        if (matched) {
            bool ok = false;
            const double rate = value->trimmed().toDouble(&ok);
            if (!ok || !std::isfinite(rate))
                return error(QStringLiteral("argument --rate: invalid float value: '%1'").arg(*value));
            // Options::interval() divides by the rate, so zero must not get through; 25 Hz gives
            // 0.04 s.
            if (rate <= 0) return error(QStringLiteral("argument --rate: must be above 0 Hz, not '%1'").arg(*value));
            r.options.rate = rate;
            continue;
        }
        // Plain words end up here too, as the program takes no positional arguments.
        return error(QStringLiteral("unrecognized arguments: %1").arg(arg));
    }
    r.options.connect = !no_connect;
    return r;
}

} // namespace kelvra
