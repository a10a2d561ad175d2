#pragma once
// The command line of `kelvra`, parsed before any toolkit object exists.

#include <QString>
#include <QStringList>

#include <optional>

namespace kelvra {

struct Options {
    std::optional<QString> port; // absent or empty: the default tunnel host
    int slave = 1;
    double rate = 25.0;
    bool connect = true;
    bool windowed = false;
    double interval() const { return 1.0 / rate; }
};

struct ParseResult {
    enum class Kind { Run, Help, Error };
    Kind kind = Kind::Run;
    Options options;
    QString text; // the help text, or the error with the usage line
};

// Parses the arguments (without the program's name). Never exits, never throws.
ParseResult parse_command_line(const QStringList& args);

// The usage line and option help shown by -h/--help.
QString help_text();

} // namespace kelvra
