#pragma once
// Pieces shared by the CSV and the workbook writers of the export.

#include <QString>

#include <string>

namespace kelvra::exporting {

// A new, empty file with a unique name in the destination's folder, for writing an export
// that is then moved onto the destination (ExportError when the folder cannot take it).
QString temp_beside(const QString& dest);

// Moves the finished temporary file onto the destination, removing it on failure.
void finish_export(const QString& temp, const QString& dest, const std::string* bytes = nullptr);

} // namespace kelvra::exporting
