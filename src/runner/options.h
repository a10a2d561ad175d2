#pragma once
// The command line of kelvra-run, parsed before anything is opened.

#include <QString>
#include <QStringList>

#include <optional>

namespace kelvra::runner {

// How the program ends; the number is the process's exit status.
enum class Exit : int {
    Done = 0,         // every step ran
    NoBoard = 1,      // could not connect, no access key, or a board the runner refuses
    BadInput = 2,     // bad recipe or command line
    Aborted = 3,      // a limit, a status bit, a refused write or a lost connection
    NotSettled = 4,   // a setpoint step did not settle in time
    Interrupted = 130 // Ctrl-C or SIGTERM
};

struct RunOptions {
    QString recipe;
    std::optional<QString> port;
    std::optional<int> slave;
    bool dry_run = false;
    bool json = false;
    bool unattended_ok = false;
};

struct RunParse {
    enum class Kind { Run, Help, Error };
    Kind kind = Kind::Run;
    RunOptions options;
    QString text; // help, or the error with the usage line
};

// Parses the arguments (without the program's name). Never exits, never throws.
RunParse parse_run_line(const QStringList& args);

} // namespace kelvra::runner
