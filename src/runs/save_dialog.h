#pragma once
// The save dialog of the table exports.

#include <QString>

class QSettings;
class QWidget;

namespace kelvra {

// The folder the export dialogs open in: the folder of the last export as kept in `settings`
// (when it still exists), else the user's documents folder, else the home folder. Never the
// working folder, which from a terminal is wherever the engineer happened to stand.
QString last_export_folder(const QSettings* settings);

// Asks where to write a table (workbook or CSV) and returns the path with the extension of
// the chosen type, or empty text when the operator cancelled. The dialog opens in
// last_export_folder with `file_name` proposed; an accepted answer's folder becomes the last
// export folder in `settings` (may be null: then nothing is kept). The extension of the
// chosen type is put onto the typed name before the dialog decides, so its overwrite question
// is always asked about the file that will really be written, also for a name that holds a
// dot of its own ("lauf-1.5A").
QString ask_table_destination(QWidget* parent, const QString& title, const QString& file_name,
                              QSettings* settings);

} // namespace kelvra
