#pragma once

#include <QStringList>

#include <optional>

class QTranslator;

namespace kelvra {

// How the program was started: from a terminal (`kelvra`) or by the desktop's launcher
// (`kelvra-desktop`), where nobody may be reading the error output.
enum class StartedFrom { Terminal, Launcher };

// The program: parses `args` (without the program's name; the process's own arguments when
// absent), starts the toolkit, shows the window and runs the event loop. Returns the exit
// status: 2 for a malformed command line, before any toolkit object exists.
// Loads the toolkit's German texts (Debian: qt6-translations-l10n) into `translator`, whatever
// the system's locale. False when they are not installed: the dialogs then speak English.
bool load_toolkit_german(QTranslator& translator);

int run_main(const std::optional<QStringList>& args = std::nullopt, int argc = 0, char** argv = nullptr,
             StartedFrom from = StartedFrom::Terminal);

// Reports a setting that keeps the program from starting: "kelvra: error: <message>" on
// the error output, and, when `in_box`, the same message in a message box the operator
// closes (a toolkit object is made for it when none exists yet).
void report_start_error(const QString& message, bool in_box);

} // namespace kelvra
