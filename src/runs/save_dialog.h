#pragma once
// The save dialog of the table exports.

#include <QString>

class QWidget;

namespace kelvra {

// Asks where to write a table (workbook or CSV) and returns the path with the extension of
// the chosen type, or empty text when the operator cancelled. The dialog itself adds the
// extension to a bare name, so its overwrite question is asked about the file that will
// really be written, never about a name without extension.
QString ask_table_destination(QWidget* parent, const QString& title, const QString& proposal);

} // namespace kelvra
