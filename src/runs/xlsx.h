#pragma once
// Pieces shared by the CSV and the workbook writers of the export.

#include <QString>

#include <string_view>

namespace kelvra::exporting {

// Puts the finished export onto the destination in one atomic replace (ExportError naming
// the file and the system's reason when it cannot). A new export gets the mode of any new
// file under the user's umask; an export that replaces one keeps the old file's mode.
void write_export(const QString& dest, std::string_view bytes);

} // namespace kelvra::exporting
