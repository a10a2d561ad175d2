#pragma once

#include <QStringList>

#include <optional>

namespace kelvra {

// The program: parses `args` (without the program's name; the process's own arguments when
// absent), starts the toolkit, shows the window and runs the event loop. Returns the exit
// status: 2 for a malformed command line, before any toolkit object exists.
int run_main(const std::optional<QStringList>& args = std::nullopt, int argc = 0, char** argv = nullptr);

} // namespace kelvra
