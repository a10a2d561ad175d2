// kelvra-sim: the board and its cell, on a pseudo-terminal and/or behind the tunnel.
#include "board.h"
#include "channels.h"
#include "control.h"
#include "eeprom.h"
#include "faults.h"
#include "options.h"
#include "pty_port.h"
#include "slave.h"
#include "tunnel.h"

#include "link/build_config.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

using namespace kelvra::sim;

namespace {

constexpr int MAX_CATCH_UP_TICKS = 10; // a stalled process skips board time rather than rushing it

// The handler writes to [1] and the notifier in catch_signals() reads from [0]. It sits at file
// scope because the handler is given no context pointer.
int signal_pipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls such as write() are allowed, so it
// does no more than wake the event loop with one byte.
void on_signal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signal_pipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the event loop through a socket pair, the only safe way out of
// a signal handler.
std::unique_ptr<QSocketNotifier> catch_signals() {
    // On failure the handlers are not installed, so SIGINT and SIGTERM keep the action they had
    // before.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_pipe) != 0) return nullptr;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    auto notifier = std::make_unique<QSocketNotifier>(signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [] {
        // Taking the byte out keeps the notifier from firing again for the same signal.
        char byte;
        [[maybe_unused]] const ssize_t n = ::read(signal_pipe[0], &byte, 1);
        QCoreApplication::quit();
    });
    return notifier;
}

} // namespace

// Builds from the inside out: board, faults and slave first, then the lines that refer to them,
// then the control channels and the ticker. Locals are destroyed in reverse order, so what is
// referred to outlives its users. Returns 2 for bad options or an EepromError while loading, and 1
// when a line or the control socket cannot be opened.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::signal(SIGPIPE, SIG_IGN); // a reader that went away is an error return, not death

    Options o;
    try {
        o = parse_options(app.arguments().mid(1), qgetenv("TUNLOK_TOKEN"));
    } catch (const OptionError& e) {
        log_line(e.message());
        log_line(QStringLiteral("see kelvra-sim --help"));
        return 2;
    }
    if (o.help) return print_line(help_text().trimmed()) ? 0 : 1;
    if (o.version) return print_line(QStringLiteral("kelvra-sim " KELVRA_VERSION)) ? 0 : 1;

    EepromImage image = factory_image();
    try {
        // A load that yields no image keeps the factory one; only an EepromError stops the start.
        if (!o.eeprom.isEmpty()) image = load_image(o.eeprom).value_or(image);
    } catch (const EepromError& e) {
        log_line(e.message());
        return 2;
    }
    // A zero leaves the address in the image as it is.
    if (o.slave) image.set(kelvra::regs::slave_addr.addr, o.slave);

    Board board(BoardConfig{o.fw, o.uptime, o.knee, o.seed}, image);
    board.log = [](const QString& text) { log_line(QStringLiteral("board: ") + text); };
    if (!o.eeprom.isEmpty()) {
        board.persist = [path = o.eeprom](const EepromImage& stored) {
            try {
                save_image(path, stored);
                return true;
            } catch (const EepromError& e) {
                log_line(e.message());
                return false;
            }
        };
    }
    // One set of faults serves both lines, so a pending fault goes to whichever line carries the
    // next request or reply.
    LineFaults faults(o.seed);
    faults.latency = o.timing.latency_ms;
    ModbusSlave slave(board);
    const auto trace = [](const QString& text) { log_line(text); };

    std::unique_ptr<PtyPort> pty;
    if (o.pty) {
        pty = std::make_unique<PtyPort>(slave, faults, o.timing, o.link);
        QObject::connect(pty.get(), &PtyPort::log, &log_line);
        QObject::connect(pty.get(), &PtyPort::reopened, [](const QString& path) { print_line(path); });
        if (o.verbose) pty->line().set_trace(trace);
        if (const QString error = pty->open(); !error.isEmpty()) {
            log_line(error);
            return 1;
        }
    }
    std::unique_ptr<TunnelServer> tunnel;
    if (o.tunnel) {
        tunnel = std::make_unique<TunnelServer>(slave, faults, o.timing, o.key);
        o.key.fill('\0');
        QObject::connect(tunnel.get(), &TunnelServer::log, &log_line);
        if (o.verbose) tunnel->line().set_trace(trace);
        if (const QString error = tunnel->listen(o.tunnel_host, o.tunnel_port); !error.isEmpty()) {
            log_line(error);
            return 1;
        }
    }

    Control control(board, faults, pty.get(), tunnel.get());
    // Queued rather than called directly, so that execute() returns the answer to "quit" before
    // the loop ends.
    control.quit = [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); };
    const Executor execute = [&control](const QString& line) { return control.execute(line); };

    std::unique_ptr<ControlServer> control_server;
    if (!o.control.isEmpty()) {
        control_server = std::make_unique<ControlServer>(execute);
        if (const QString error = control_server->listen(o.control); !error.isEmpty()) {
            log_line(error);
            return 1;
        }
    }
    const auto signals_notifier = catch_signals();

    // Everything listens; now tell the world where.
    if (pty) print_line(pty->path());
    if (tunnel) print_line(QStringLiteral("listening ") + tunnel->address());
    // Created after the addresses are printed, so no command from stdin can run before they are
    // out.
    std::unique_ptr<StdinChannel> input;
    if (o.use_stdin) {
        input = std::make_unique<StdinChannel>(execute);
        QObject::connect(input.get(), &StdinChannel::closed, &app, &QCoreApplication::quit);
    }

    // Board time advances in 10 ms ticks on the monotonic clock.
    QElapsedTimer clock;
    clock.start();
    qint64 ticks_done = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // Counting from elapsed time, not from timeouts, keeps late timer events from slowing the
        // board. With 57 ms elapsed and 4 ticks done, due is 5 and one tick runs.
        const qint64 due = clock.elapsed() / 10;
        const qint64 n = std::min<qint64>(due - ticks_done, MAX_CATCH_UP_TICKS);
        for (qint64 i = 0; i < n; ++i)
            board.tick();
        // After a 500 ms stall 50 ticks are owed: 10 run and ticks_done jumps to due, so the other
        // 40 are skipped. Below the cap, adding n reaches due as well.
        ticks_done = n == MAX_CATCH_UP_TICKS ? due : ticks_done + n;
    });
    ticker.start(10);

    const int status = app.exec();
    ticker.stop();
    return status;
}
