// kelvra-run: runs a test recipe on the board without a window.
#include "app/settings_keys.h"
#include "app/token_store.h"
#include "link/rtu.h"
#include "operation/params.h"
#include "runner/engine.h"
#include "runner/options.h"
#include "runner/recipe.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QSettings>
#include <QSocketNotifier>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace kelvra;
using namespace kelvra::runner;

namespace {

// Signals arrive on a pipe: the handler only writes the signal's number, the event loop
// reads it and the engine writes the stop from there, where it is safe to do anything.
int signal_pipe[2] = {-1, -1};

void on_signal(int number) {
    const unsigned char byte = static_cast<unsigned char>(number);
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(signal_pipe[1], &byte, 1);
    errno = saved;
}

bool catch_signals() {
    if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A closed terminal or ssh session (SIGHUP) ends the recipe as Ctrl-C does; a reader of
    // the progress lines that went away (SIGPIPE) must not kill the runner with the cell on:
    // the lines are lost, the recipe goes on and the stop is still written at its end.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0 &&
           ::sigaction(SIGHUP, &action, nullptr) == 0 && ::sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

void err(const QString& text) {
    std::fputs(text.toUtf8().constData(), stderr);
    if (!text.endsWith(QLatin1Char('\n'))) std::fputc('\n', stderr);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QString::fromLatin1(settings_keys::ORGANISATION));
    QCoreApplication::setApplicationName(QStringLiteral("kelvra-run"));
    // The workbook library writes numbers in the C locale's form only.
    std::setlocale(LC_NUMERIC, "C");

    const RunParse parsed = parse_run_line(app.arguments().mid(1));
    if (parsed.kind == RunParse::Kind::Help) {
        std::fputs(parsed.text.toUtf8().constData(), stdout);
        return int(Exit::Done);
    }
    if (parsed.kind == RunParse::Kind::Error) {
        err(parsed.text);
        return int(Exit::BadInput);
    }
    const RunOptions& options = parsed.options;

    // The window's settings: its full scale caps the recipe's setpoints, and an older
    // installation may have left the access key there.
    QSettings settings(QString::fromLatin1(settings_keys::ORGANISATION),
                       QString::fromLatin1(settings_keys::APPLICATION));
    bool scale_ok = false;
    const double stored_scale =
        settings.value(QString::fromLatin1(settings_keys::FULL_SCALE_A), DEFAULT_FULL_SCALE_A)
            .toDouble(&scale_ok);
    const double full_scale = full_scale_from(stored_scale, scale_ok);

    Recipe recipe;
    try {
        recipe = read_recipe(options.recipe, full_scale);
    } catch (const RecipeInvalid& e) {
        for (const RecipeError& error : e.errors())
            err(error.text());
        return int(Exit::BadInput);
    }

    Progress progress(options.json || !stdout_is_terminal());
    if (options.dry_run) {
        const QStringList lines = plan_lines(recipe);
        if (progress.json())
            progress.event(QStringLiteral("plan"),
                           {{QStringLiteral("name"), recipe.name},
                            {QStringLiteral("steps"), int(recipe.steps.size())},
                            {QStringLiteral("total_s"), duration_of(recipe)},
                            {QStringLiteral("lines"), QJsonArray::fromStringList(lines)}},
                           QString());
        else
            for (const QString& line : lines)
                progress.event(QString(), {}, line);
        return int(Exit::Done);
    }

    Connection connection;
    connection.port = options.port.value_or(recipe.port.value_or(default_host()));
    connection.slave = options.slave.value_or(recipe.slave.value_or(1));
    // The key as the window finds it: in the port string, TUNLOK_TOKEN, the key file, then
    // the credential store. Nobody is asked: there may be nobody to ask.
    if (needs_token(connection.port) && !find_token()) {
        KeychainTokenStore tokens;
        connection.key = stored_key(tokens, settings);
        if (!connection.key) {
            err(QStringLiteral(
                    "kelvra-run: no access key for the tunnel %1. Give it as TUNLOK_TOKEN, in the key file "
                    "%2, in the port as tunlok://KEY@HOST:PORT, or store it once in the kelvra window.")
                    .arg(shown_port(connection.port), token_path()));
            return int(Exit::NoBoard);
        }
    }

    if (!catch_signals()) {
        err(QStringLiteral(
            "kelvra-run: cannot catch Ctrl-C, SIGTERM and SIGHUP, so the cell could not be stopped safely"));
        return int(Exit::NoBoard);
    }
    Engine engine(std::move(recipe), connection, options.unattended_ok, progress);
    QSocketNotifier notifier(signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &engine, [&engine] {
        unsigned char byte = 0;
        while (::read(signal_pipe[0], &byte, 1) == 1)
            engine.interrupt(byte);
    });
    QObject::connect(&engine, &Engine::finished, &app, [](int status) { QCoreApplication::exit(status); });
    engine.start();
    return app.exec();
}
