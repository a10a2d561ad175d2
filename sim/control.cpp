/*
 * Interprets one text command at a time and answers with one line. Text enters through execute,
 * which splits it into words, and run picks the branch by verb; verbs it does not know go on to
 * set_fault before being refused. Commands act on the board or on the shared line-fault counters,
 * while the pty and the tunnel are optional and may be null. Arguments are checked before anything
 * is changed, so a command with bad usage has no effect.
 */
#include "control.h"

#include "board.h"
#include "faults.h"
#include "options.h"
#include "pty_port.h"
#include "tunnel.h"

#include <cmath>

namespace kelvra::sim {

namespace {

constexpr int COUNT_MAX = 1000000;
constexpr double KNEE_MAX = 12.0; // the supply's highest output

QString ok(const QString& value = {}) {
    return value.isEmpty() ? QStringLiteral("ok") : QStringLiteral("ok ") + value;
}
QString error(const QString& why) {
    return QStringLiteral("error: ") + why;
}

// Decimal, or hexadecimal with 0x.
bool parse_int(const QString& text, long long& out) {
    // The prefix is cut off before the base-16 parse, so "0x1F" gives 31, while "010" without a
    // prefix is decimal 10. Negative numbers pass here, so callers check the range themselves.
    bool good = false;
    out = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toLongLong(&good, 16)
                                                                    : text.toLongLong(&good, 10);
    return good;
}

bool parse_count(const QString& text, int& out) {
    long long v = 0;
    // The range is checked on the wide value, before the cast to int could cut it. Both fault
    // counts and millisecond values go through here, the latter with a tighter limit at the
    // caller.
    if (!parse_int(text, v) || v < 0 || v > COUNT_MAX) return false;
    out = int(v);
    return true;
}

// The high byte is the major number and the low byte the minor one, printed in decimal with at
// least two digits: 0x0105 gives "1.05" and 0x010A gives "1.10".
QString fw_text(int version) {
    return QString::asprintf("%d.%02d", (version >> 8) & 0xFF, version & 0xFF);
}

// Names appear in the order of STATUS_BITS. With no named bit set the result is "-", so the field
// in the status line is never left without a value.
QString bits_text(int status) {
    QStringList names;
    for (const auto& [mask, name] : STATUS_BITS)
        if (status & mask) names << QString::fromLatin1(name.data(), qsizetype(name.size()));
    return names.isEmpty() ? QStringLiteral("-") : names.join(QLatin1Char('|'));
}

} // namespace

// The layout matters to the "help" command, which takes the first word of each entry as a verb and
// skips entries that begin with a space. A new command must therefore start in the first column,
// and a continuation line must be indented.
QStringList Control::command_help() {
    return {
        QStringLiteral(
            "status                 one line: firmware, address, phase, readings, status bits, faults"),
        QStringLiteral("overcurrent            trip the overcurrent supervision of a regulated run"),
        QStringLiteral("measfault on|off       the measurement front end stops answering, or recovers"),
        QStringLiteral(
            "restart                reset the board: uptime 0, parameters from EEPROM, setpoint 0"),
        QStringLiteral("silence N              the next N requests are lost on the line (no reply)"),
        QStringLiteral("garbage N              the next N replies arrive as noise"),
        QStringLiteral("badcrc N               the next N replies arrive with a broken CRC"),
        QStringLiteral("wrongslave N           the next N replies come from another slave address"),
        QStringLiteral("runt N                 the next N replies are cut to 3 bytes"),
        QStringLiteral("short N                the next N replies are cut to about half their length"),
        QStringLiteral("delay MS N             the next N replies leave MS milliseconds late"),
        QStringLiteral("latency MS             from now on every reply waits 0 to MS ms, as --latency"),
        QStringLiteral("clear                  drop all pending line faults"),
        QStringLiteral(
            "hangup [pty|tunnel]    close the tunnel connection and/or the pty (a new pty path follows)"),
        QStringLiteral("knee V                 the cell's knee voltage, 0 to 12 V"),
        QStringLiteral("storefail on|off       EEPROM stores fail (status 3) until switched off"),
        QStringLiteral("set NAME VALUE         set a register's raw word; readbacks, status, fw, state and"),
        QStringLiteral("                       reg_phase stay forced to it until released"),
        QStringLiteral("get NAME               a register's raw word as a read would give it"),
        QStringLiteral("release NAME|all       end forcing"),
        QStringLiteral("help                   the command names"),
        QStringLiteral("quit                   end the simulator"),
    };
}

QString Control::execute(const QString& line) {
    // Tabs and repeated spaces collapse to single ones, so they never produce empty arguments.
    const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty()) return {};
    // Only the verb is lowercased. Arguments keep their case, so "HANGUP pty" works but "hangup
    // PTY" gets the usage error.
    return run(words.first().toLower(), words.mid(1));
}

QString Control::run(const QString& verb, const QStringList& args) {
    const auto want = [&args](qsizetype n) { return args.size() == n; };
    if (verb == QLatin1String("help")) {
        QStringList names;
        for (const QString& h : command_help())
            if (!h.startsWith(QLatin1Char(' '))) names << h.section(QLatin1Char(' '), 0, 0);
        return ok(names.join(QLatin1Char(' ')));
    }
    if (verb == QLatin1String("status"))
        return want(0) ? ok(status()) : error(QStringLiteral("status takes nothing"));
    if (verb == QLatin1String("overcurrent")) {
        if (!want(0)) return error(QStringLiteral("overcurrent takes nothing"));
        const QString why = board_.trip_overcurrent();
        return why.isEmpty() ? ok() : error(why);
    }
    // The two switches share their argument check but not their outcome: the store switch simply
    // takes effect, while the board can refuse the measurement fault with a reason, which becomes
    // the error answer.
    if (verb == QLatin1String("measfault") || verb == QLatin1String("storefail")) {
        if (!want(1) || (args[0] != QLatin1String("on") && args[0] != QLatin1String("off")))
            return error(QStringLiteral("usage: %1 on|off").arg(verb));
        const bool on = args[0] == QLatin1String("on");
        if (verb == QLatin1String("storefail")) {
            board_.set_store_fails(on);
            return ok();
        }
        const QString why = board_.set_meas_fault(on);
        return why.isEmpty() ? ok() : error(why);
    }
    if (verb == QLatin1String("restart")) {
        if (!want(0)) return error(QStringLiteral("restart takes nothing"));
        board_.restart();
        return ok();
    }
    if (verb == QLatin1String("clear")) {
        faults_.clear();
        return ok();
    }
    if (verb == QLatin1String("hangup")) {
        if (args.size() > 1) return error(QStringLiteral("usage: hangup [pty|tunnel]"));
        // Without an argument, value(0) gives an empty string, which hangup reads as both
        // connections.
        return hangup(args.value(0));
    }
    if (verb == QLatin1String("knee")) {
        bool good = false;
        // With a wrong number of arguments nothing is parsed and `good` stays false, so that case
        // ends in the same usage error.
        const double v = want(1) ? args[0].toDouble(&good) : 0.0;
        if (!good || !std::isfinite(v) || v < 0.0 || v > KNEE_MAX)
            return error(QStringLiteral("usage: knee V, with V from 0 to %1").arg(KNEE_MAX, 0, 'f', 1));
        board_.set_knee(v);
        return ok();
    }
    if (verb == QLatin1String("set")) return set_register(args);
    if (verb == QLatin1String("get")) return get_register(args);
    if (verb == QLatin1String("release")) {
        if (!want(1)) return error(QStringLiteral("usage: release NAME|all"));
        // The word "all" is tested before the register lookup, so it is never taken for a register
        // name.
        if (args[0] == QLatin1String("all")) {
            board_.release_all();
            return ok();
        }
        const Reg* reg = BY_NAME.find(args[0]);
        if (!reg) return error(QStringLiteral("no register named %1").arg(args[0]));
        board_.release(reg->addr);
        return ok();
    }
    if (verb == QLatin1String("quit")) {
        // The callback may be unset, in which case the command only answers "ok". The answer is
        // returned after the callback, so a callback that ended the process on the spot would lose
        // it.
        if (quit) quit();
        return ok();
    }
    const QString fault = set_fault(verb, args);
    // A null string means the verb is not a line fault. Both "ok" and error texts are non-null, so
    // they pass through as the answer.
    if (!fault.isNull()) return fault;
    return error(QStringLiteral("unknown command %1 (try help)").arg(verb));
}

QString Control::set_fault(const QString& verb, const QStringList& args) {
    // Picks the counter that belongs to the verb, so all the plain "next N" faults share one
    // parser. The verb "short" maps to the field `shortened`; a verb that matches none leaves the
    // pointer null and falls through to the checks below.
    int* counter = verb == QLatin1String("silence")      ? &faults_.silence
                   : verb == QLatin1String("garbage")    ? &faults_.garbage
                   : verb == QLatin1String("badcrc")     ? &faults_.badcrc
                   : verb == QLatin1String("wrongslave") ? &faults_.wrongslave
                   : verb == QLatin1String("runt")       ? &faults_.runt
                   : verb == QLatin1String("short")      ? &faults_.shortened
                                                         : nullptr;
    // The count replaces what was pending instead of adding to it: "silence 3" followed by
    // "silence 2" leaves two, and 0 cancels that fault alone.
    if (counter) {
        int n = 0;
        if (args.size() != 1 || !parse_count(args[0], n))
            return error(
                QStringLiteral("usage: %1 N, with N from 0 to %2").arg(verb, QString::number(COUNT_MAX)));
        *counter = n;
        return ok();
    }
    // Latency is a standing setting, not a countdown, and "clear" leaves it as it is.
    if (verb == QLatin1String("latency")) {
        int ms = 0;
        if (args.size() != 1 || !parse_count(args[0], ms) || ms > LATENCY_MAX_MS)
            return error(QStringLiteral("usage: latency MS, with MS from 0 to %1").arg(LATENCY_MAX_MS));
        faults_.latency = ms;
        return ok();
    }
    if (verb == QLatin1String("delay")) {
        int ms = 0;
        int n = 0;
        // Both numbers are parsed before either is stored, so a bad count cannot leave a new delay
        // paired with the old count. "delay 500 3" makes the next three replies 500 ms late each.
        if (args.size() != 2 || !parse_count(args[0], ms) || !parse_count(args[1], n) || ms > 60000)
            return error(QStringLiteral("usage: delay MS N, with MS from 0 to 60000"));
        faults_.delay_ms = ms;
        faults_.delayed = n;
        return ok();
    }
    return QString();
}

QString Control::hangup(const QString& which) {
    // An empty argument selects both; an unknown word selects neither and is refused below.
    const bool pty = which.isEmpty() || which == QLatin1String("pty");
    const bool tunnel = which.isEmpty() || which == QLatin1String("tunnel");
    if (!pty && !tunnel) return error(QStringLiteral("usage: hangup [pty|tunnel]"));
    // A connection asked for by name must exist. With no name given, an absent one is merely
    // skipped.
    if ((which == QLatin1String("pty") && !pty_) || (which == QLatin1String("tunnel") && !tunnel_))
        return error(QStringLiteral("no %1 to hang up").arg(which));
    bool done = false;
    // The tunnel is closed first, so when the pty then reports an error, the tunnel's client may
    // already have been dropped.
    if (tunnel && tunnel_) done = tunnel_->hangup() || done;
    if (pty && pty_) {
        const QString why = pty_->hangup();
        if (!why.isEmpty()) return error(why);
        done = true;
    }
    // With a pty present, a bare "hangup" succeeds even if the tunnel had no client. The error is
    // left for the case where nothing at all was closed.
    return done ? ok() : error(QStringLiteral("no tunnel client to hang up"));
}

// The value is the raw register word, with no scaling applied: "set setpoint 0x10" passes 16 to
// the board. The board may still refuse it, and its reason becomes the error answer.
QString Control::set_register(const QStringList& args) {
    if (args.size() != 2) return error(QStringLiteral("usage: set NAME VALUE"));
    const Reg* reg = BY_NAME.find(args[0]);
    if (!reg) return error(QStringLiteral("no register named %1").arg(args[0]));
    long long value = 0;
    if (!parse_int(args[1], value) || value < 0 || value > 0xFFFF)
        return error(QStringLiteral("%1 is not a word (0 to 65535, or 0x0 to 0xFFFF)").arg(args[1]));
    const QString why = board_.set_word(reg->addr, int(value));
    return why.isEmpty() ? ok() : error(why);
}

QString Control::get_register(const QStringList& args) const {
    if (args.size() != 1) return error(QStringLiteral("usage: get NAME"));
    const Reg* reg = BY_NAME.find(args[0]);
    if (!reg) return error(QStringLiteral("no register named %1").arg(args[0]));
    // The answer is in decimal even if the word was set in hexadecimal.
    return ok(QString::number(board_.word(reg->addr)));
}

QString Control::status() const {
    // Read once, so that the hexadecimal field and the bit names describe the same word.
    const int status = board_.word(regs::status.addr);
    // Fields are name=value pairs joined by single spaces, so a value should not contain a space.
    // Measured quantities go through their register's own formatter, while phase, uptime and store
    // are raw words. The status word is padded to three hexadecimal digits: 5 prints as 0x005.
    QStringList parts{
        QStringLiteral("fw=%1").arg(fw_text(board_.firmware().version)),
        QStringLiteral("slave=%1").arg(board_.slave()),
        QStringLiteral("phase=%1").arg(board_.word(regs::reg_phase.addr)),
        QStringLiteral("setpoint=%1").arg(regs::setpoint.fmt(board_.word(regs::setpoint.addr))),
        QStringLiteral("current=%1").arg(regs::cell_current.fmt(board_.word(regs::cell_current.addr))),
        QStringLiteral("voltage=%1").arg(regs::cell_voltage.fmt(board_.word(regs::cell_voltage.addr))),
        QStringLiteral("ctrl=%1").arg(regs::ctrl_voltage.fmt(board_.word(regs::ctrl_voltage.addr))),
        QStringLiteral("status=0x%1").arg(status, 3, 16, QLatin1Char('0')),
        QStringLiteral("bits=%1").arg(bits_text(status)),
        QStringLiteral("uptime=%1").arg(board_.word(regs::uptime.addr)),
        QStringLiteral("store=%1").arg(board_.word(regs::store.addr)),
        QStringLiteral("knee=%1").arg(board_.knee(), 0, 'f', 2),
        QStringLiteral("latency=%1").arg(faults_.latency),
        QStringLiteral("faults=%1").arg(faults_.summary()),
    };
    // These fields appear only when the pty or tunnel exists, so readers should look fields up by
    // name, not by position.
    if (pty_) parts << QStringLiteral("pty=%1").arg(pty_->path());
    if (tunnel_)
        parts << QStringLiteral("tunnel=%1").arg(tunnel_->address())
              << QStringLiteral("client=%1")
                     .arg(tunnel_->has_client() ? QLatin1String("yes") : QLatin1String("no"));
    return parts.join(QLatin1Char(' '));
}

} // namespace kelvra::sim
