#pragma once

#include <QStringList>

#include <optional>

class QTranslator;

namespace kelvra {

// The program: parses `args` (without the program's name; the process's own arguments when
// absent), starts the toolkit, shows the window and runs the event loop. Returns the exit
// status: 2 for a malformed command line, before any toolkit object exists.
// Loads the toolkit's German texts (Debian: qt6-translations-l10n) into `translator`, whatever
// the system's locale. False when they are not installed: the dialogs then speak English.
bool load_toolkit_german(QTranslator& translator);

int run_main(const std::optional<QStringList>& args = std::nullopt, int argc = 0, char** argv = nullptr);

} // namespace kelvra
