/*
 * Turns the argument list of kelvra-run into a RunParse without opening or printing anything.
 * parse_run_line walks the arguments once from left to right; the first help request or the first
 * mistake ends the walk and comes back as text for the caller to print, so nothing behind it is
 * looked at. A result of kind Run carries exactly one recipe path. Port and slave stay unset when
 * not given, which lets main fall back to the recipe's values and then to the defaults.
 */
#include "runner/options.h"

#include "link/registers.h"

namespace kelvra::runner {

namespace {

const char USAGE[] =
    "usage: kelvra-run [-h] [-p PORT] [-s SLAVE] [--dry-run] [--json] [--unattended-ok] RECIPE";

// Only kind and text count in the result: the options are fresh defaults, so whatever was parsed
// before the mistake is dropped.
RunParse error(const QString& why) {
    RunParse r;
    r.kind = RunParse::Kind::Error;
    r.text = QString::fromLatin1(USAGE) + QStringLiteral("\nkelvra-run: error: ") + why + QLatin1Char('\n');
    return r;
}

QString help() {
    return QString::fromLatin1(USAGE) + QStringLiteral(R"(

Runs a test recipe (a TOML file) on the board without a window: parameters, setpoints,
holds, ramps, steps and repeated blocks, recorded as one run and exported.

positional arguments:
  RECIPE                the recipe file

options:
  -h, --help            show this help message and exit
  -p PORT, --port PORT  bench address, serial device or the sim's pty (default: the
                        recipe's port, else the tunnel)
  -s SLAVE, --slave SLAVE
                        the board's address, 1 to 247 (default: the recipe's, else 1)
  --dry-run             check the recipe, print the plan and its duration, touch nothing
  --json                one JSON object per line instead of the progress lines
  --unattended-ok       also drive a board whose firmware has no watchdog (before 1.03)

exit status: 0 done, 1 could not connect or refused the board, 2 bad recipe or command
line, 3 aborted by a limit or a fault, 4 a step did not settle, 130 interrupted
)");
}

} // namespace

RunParse parse_run_line(const QStringList& args) {
    RunParse r;
    bool have_recipe = false;
    bool options_end = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString arg = args.at(i);
        // A lone "-" fails the size check and counts as the recipe path, and so does an argument
        // after "--" even if it begins with a dash.
        if (!options_end && arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            if (arg == QLatin1String("--")) {
                options_end = true;
                continue;
            }
            if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
                // Help wins over mistakes further right but not over an earlier one: "-x -h" ends
                // in the error about "-x".
                r.kind = RunParse::Kind::Help;
                r.text = help();
                return r;
            }
            if (arg == QLatin1String("--dry-run")) {
                r.options.dry_run = true;
                continue;
            }
            if (arg == QLatin1String("--json")) {
                r.options.json = true;
                continue;
            }
            if (arg == QLatin1String("--unattended-ok")) {
                r.options.unattended_ok = true;
                continue;
            }
            // Options with a value: "--port X", "--port=X", "-p X", "-pX".
            QString name;
            // Unset means the option stood last with nothing behind it. An empty string, as from
            // "--port=", is a value and is judged by the checks below.
            std::optional<QString> value;
            for (const auto& [long_name, short_name] :
                 {std::pair{QStringLiteral("--port"), QStringLiteral("-p")},
                  std::pair{QStringLiteral("--slave"), QStringLiteral("-s")}}) {
                if (arg == long_name || arg == short_name) {
                    name = long_name;
                    // The next argument is the value even when it begins with a dash; ++i keeps
                    // the outer loop from reading it a second time.
                    if (i + 1 < args.size()) value = args.at(++i);
                } else if (arg.startsWith(long_name + QLatin1Char('='))) {
                    name = long_name;
                    value = arg.mid(long_name.size() + 1);
                } else if (arg.startsWith(short_name) && !arg.startsWith(QLatin1String("--"))) {
                    name = long_name;
                    // "-s12" leaves "12". The same cut makes "=12" of "-s=12", which is no number
                    // and is refused below.
                    value = arg.mid(short_name.size());
                }
                if (!name.isEmpty()) break;
            }
            if (name.isEmpty()) return error(QStringLiteral("unrecognized arguments: %1").arg(arg));
            const QString shown =
                name == QLatin1String("--port") ? QStringLiteral("-p/--port") : QStringLiteral("-s/--slave");
            if (!value) return error(QStringLiteral("argument %1: expected one argument").arg(shown));
            if (name == QLatin1String("--port")) {
                if (value->trimmed().isEmpty())
                    return error(QStringLiteral("argument -p/--port: expected a port"));
                r.options.port = value->trimmed();
            } else {
                bool ok = false;
                const int slave = value->trimmed().toInt(&ok);
                if (!ok)
                    return error(QStringLiteral("argument -s/--slave: invalid int value: '%1'").arg(*value));
                if (slave < SLAVE_ADDR_MIN || slave > SLAVE_ADDR_MAX)
                    return error(
                        QStringLiteral("argument -s/--slave: %1 is not an address from 1 to 247").arg(slave));
                // An option given twice is no error: the later value replaces the earlier one.
                r.options.slave = slave;
            }
            continue;
        }
        if (have_recipe) return error(QStringLiteral("unrecognized arguments: %1").arg(arg));
        r.options.recipe = arg;
        have_recipe = true;
    }
    if (!have_recipe) return error(QStringLiteral("the following arguments are required: RECIPE"));
    return r;
}

} // namespace kelvra::runner
