/*
 * Turns the command line and the environment's tunnel key into one Options value, or throws
 * OptionError with a text for the user. parse_options() first completes a bare --tunnel, lets
 * QCommandLineParser split the arguments, then checks the values and takes them over. The helpers
 * before it handle what the parser returns as plain text: whole numbers, the firmware version and
 * the tunnel address. Some options imply or exclude others, so the order of the checks matters.
 */
#include "options.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include <cmath>

namespace kelvra::sim {

namespace {

const QString DEFAULT_TUNNEL = QStringLiteral("127.0.0.1:5502");

// Both bounds are inclusive. Empty text or trailing characters, as in "5x", fail the conversion
// and are refused like a value out of range. Callers narrow the result afterwards, so hi has to
// fit their type.
long long whole_number(const QCommandLineParser& parser, const QString& name, long long lo, long long hi) {
    const QString text = parser.value(name);
    bool ok = false;
    const long long v = text.toLongLong(&ok);
    if (!ok || v < lo || v > hi)
        throw OptionError(QStringLiteral("--%1 %2: expected a whole number from %3 to %4")
                              .arg(name, text, QString::number(lo), QString::number(hi)));
    return v;
}

// Packs the major number into the high byte and the minor into the low one: "1.04" gives 1 x 256 +
// 4 = 260, or 0x0104. Two minor digits are required, so "1.4" is refused and cannot be mistaken
// for 1.04 or 1.40.
int firmware_word(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^(\\d{1,3})\\.(\\d{2})$"));
    const auto m = form.match(text);
    const int major = m.hasMatch() ? m.captured(1).toInt() : -1;
    // Text of the wrong form arrives here as -1. The pattern admits majors up to 999, hence the
    // upper limit, which keeps the major within one byte.
    if (major < 0 || major > 255)
        throw OptionError(
            QStringLiteral("--fw %1: expected MAJOR.MINOR with two minor digits, e.g. 1.04").arg(text));
    return (major << 8) | m.captured(2).toInt();
}

// Overwrites only the parts that the text names, so ":6000" changes the port and keeps the host
// already in o. Text with two or more colons and no leading bracket, such as "::1", matches no
// branch and is taken whole as a host.
void parse_tunnel(const QString& text, Options& o) {
    // HOST:PORT, :PORT, PORT or HOST; [v6]:PORT for IPv6.
    QString host = text;
    QString port;
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    if (digits.match(text).hasMatch()) {
        host.clear();
        port = text;
    } else if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0) throw OptionError(QStringLiteral("--tunnel %1: unclosed [").arg(text));
        host = text.mid(1, close - 1);
        if (close + 1 < text.size()) {
            if (text.at(close + 1) != QLatin1Char(':'))
                throw OptionError(QStringLiteral("--tunnel %1: expected [HOST]:PORT").arg(text));
            port = text.mid(close + 2);
        }
    } else if (text.count(QLatin1Char(':')) == 1) {
        host = text.section(QLatin1Char(':'), 0, 0);
        port = text.section(QLatin1Char(':'), 1);
    }
    if (!host.isEmpty()) o.tunnel_host = host;
    if (!port.isNull()) {
        bool ok = false;
        const int p = port.toInt(&ok);
        if (!ok || p < 0 || p > 65535)
            throw OptionError(QStringLiteral("--tunnel %1: the port must be 0 to 65535").arg(text));
        o.tunnel_port = quint16(p);
    }
}

} // namespace

Options parse_options(const QStringList& arguments, const QByteArray& env_key) {
    // "--tunnel" alone means the default address.
    QStringList args{QStringLiteral("kelvra-sim")};
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        args << arguments[i];
        const bool next_is_option =
            i + 1 >= arguments.size() || arguments[i + 1].startsWith(QLatin1Char('-'));
        if (arguments[i] == QLatin1String("--tunnel") && next_is_option) args << DEFAULT_TUNNEL;
    }

    QCommandLineParser parser;
    // Makes "-pty" mean --pty; by default it would be read as the three flags p, t and y.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const auto flag = [&parser](const QStringList& names) { parser.addOption(QCommandLineOption(names)); };
    const auto valued = [&parser](const QString& name) {
        parser.addOption(QCommandLineOption(name, QString(), QStringLiteral("value")));
    };
    flag({QStringLiteral("h"), QStringLiteral("help")});
    flag({QStringLiteral("version")});
    flag({QStringLiteral("pty")});
    flag({QStringLiteral("no-phase")});
    flag({QStringLiteral("no-diag")});
    flag({QStringLiteral("wire")});
    flag({QStringLiteral("no-stdin")});
    flag({QStringLiteral("verbose")});
    for (const char* name :
         {"link", "tunnel", "key", "control", "fw", "slave", "knee", "uptime", "eeprom", "latency", "seed"})
        valued(QLatin1String(name));
    if (!parser.parse(args)) throw OptionError(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        throw OptionError(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));

    Options o;
    o.help = parser.isSet(QStringLiteral("help"));
    o.version = parser.isSet(QStringLiteral("version"));
    // Leaves before the checks below, so help and version work without a tunnel key.
    if (o.help || o.version) return o;

    o.link = parser.value(QStringLiteral("link"));
    o.tunnel = parser.isSet(QStringLiteral("tunnel"));
    // Needs o.tunnel to be set already: without a tunnel the pseudo-terminal is the only line
    // left, so it is switched on unasked.
    o.pty = parser.isSet(QStringLiteral("pty")) || !o.link.isEmpty() || !o.tunnel;
    if (parser.isSet(QStringLiteral("link")) && o.link.isEmpty())
        throw OptionError(QStringLiteral("--link needs a path"));
    if (o.tunnel) parse_tunnel(parser.value(QStringLiteral("tunnel")), o);

    if (parser.isSet(QStringLiteral("key"))) {
        if (!o.tunnel) throw OptionError(QStringLiteral("--key is the tunnel's key; it needs --tunnel"));
        o.key = parser.value(QStringLiteral("key")).trimmed().toUtf8();
        if (o.key.isEmpty()) throw OptionError(QStringLiteral("--key is empty"));
    } else if (o.tunnel) {
        // The environment's key counts only when --key is absent; an empty --key is an error and
        // does not fall back to it.
        o.key = env_key.trimmed();
        if (o.key.isEmpty())
            throw OptionError(QStringLiteral("the tunnel needs an access key: --key KEY or TUNLOK_TOKEN"));
    }
    o.control = parser.value(QStringLiteral("control"));
    if (parser.isSet(QStringLiteral("control")) && o.control.isEmpty())
        throw OptionError(QStringLiteral("--control needs a path"));

    if (parser.isSet(QStringLiteral("fw"))) o.fw.version = firmware_word(parser.value(QStringLiteral("fw")));
    const bool no_phase = parser.isSet(QStringLiteral("no-phase"));
    const bool no_diag = parser.isSet(QStringLiteral("no-diag"));
    if (no_phase && no_diag) throw OptionError(QStringLiteral("--no-phase and --no-diag exclude each other"));
    o.fw.diag_words = no_diag ? 0 : no_phase ? 7 : 8;
    if (parser.isSet(QStringLiteral("slave")))
        o.slave = int(whole_number(parser, QStringLiteral("slave"), SLAVE_ADDR_MIN, SLAVE_ADDR_MAX));
    if (parser.isSet(QStringLiteral("knee"))) {
        bool ok = false;
        const QString text = parser.value(QStringLiteral("knee"));
        o.knee = text.toDouble(&ok);
        if (!ok || !std::isfinite(o.knee) || o.knee < 0.0 || o.knee > 12.0)
            throw OptionError(QStringLiteral("--knee %1: expected volts from 0 to 12").arg(text));
    }
    if (parser.isSet(QStringLiteral("uptime")))
        o.uptime = int(whole_number(parser, QStringLiteral("uptime"), 0, UPTIME_WRAP - 1));
    o.eeprom = parser.value(QStringLiteral("eeprom"));
    if (parser.isSet(QStringLiteral("eeprom")) && o.eeprom.isEmpty())
        throw OptionError(QStringLiteral("--eeprom needs a file"));
    o.timing.wire = parser.isSet(QStringLiteral("wire"));
    if (parser.isSet(QStringLiteral("latency")))
        o.timing.latency_ms = int(whole_number(parser, QStringLiteral("latency"), 0, LATENCY_MAX_MS));
    if (parser.isSet(QStringLiteral("seed")))
        o.seed = std::uint32_t(whole_number(parser, QStringLiteral("seed"), 0, 4294967295LL));
    o.use_stdin = !parser.isSet(QStringLiteral("no-stdin"));
    o.verbose = parser.isSet(QStringLiteral("verbose"));
    return o;
}

} // namespace kelvra::sim
