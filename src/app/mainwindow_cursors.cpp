// The measuring cursors in the window: switching them on and off, and the range they mark
// exported or copied as the whole buffer is.
#include "app/mainwindow.h"

#include "runs/history.h"
#include "supervision/notices.h"
#include "view/cursor_stats.h"
#include "view/plots.h"

#include <QPushButton>

#include <algorithm>

namespace kelvra {

void MainWindow::_toggle_cursors(bool on) {
    if (cursor_btn->isChecked() != on) {
        const QSignalBlocker block(cursor_btn);
        cursor_btn->setChecked(on);
    }
    plots->set_cursors(on);
}

std::optional<Table> MainWindow::_rows_between_cursors() {
    const auto range = plots->cursor_range();
    if (!range) return std::nullopt;
    Table table = rows_between(rec, range->first, range->second);
    if (table.row_count() == 0) {
        _post(Event(Level::WARN, QStringLiteral("Keine Messpunkte zwischen den Cursorn.")));
        return std::nullopt;
    }
    return table;
}

void MainWindow::_export_range() {
    const std::optional<Table> table = _rows_between_cursors();
    if (!table) return;
    const auto range = plots->cursor_range();
    // A cursor beyond the data is held at its end: the name tells the stretch the file holds.
    const Ring& t = rec[CH_T];
    const double lo = std::clamp(range->first, t[0], t[rec.size() - 1]);
    const double hi = std::clamp(range->second, t[0], t[rec.size() - 1]);
    const QString name = _shown_name();
    _export_table(*table, QStringLiteral("Bereich exportieren"), range_file_name(name, lo, hi),
                  QStringLiteral("%1, %2 s bis %3 s")
                      .arg(name, QString::number(lo, 'f', 1), QString::number(hi, 'f', 1)));
}

void MainWindow::_copy_range() {
    if (const std::optional<Table> table = _rows_between_cursors()) _copy_table(*table);
}

} // namespace kelvra
