#pragma once
// One entry of the run history list: the run's name over a muted line with when it was
// stored, how long it ran and how many points it holds. The entries are painted by a
// delegate, not built from widgets: a folder of thousands of runs costs no widget per run.

#include "runs/runs.h"

#include <QDateTime>
#include <QFont>
#include <QString>
#include <QStyledItemDelegate>

namespace kelvra {

// The two-line meta text of a listing entry: when (Heute or dd.mm., then hh:mm), a line
// break, then duration and points ("2:05 min, 257 Punkte"). `now` decides what "Heute" is.
QString run_meta_text(const RunEntry& entry, const QDateTime& now = QDateTime::currentDateTime());

// Paints a row of RunListModel: the name in semi-bold in the text colour over the meta text
// in 11-pixel type in the muted colour, both in the accent colour for the shown run, inside
// margins of 8, 5, 8, 5 pixels with 1 pixel between name and meta. The background (selection,
// hover) is the style's item panel. Texts are cut at the row's edge, never widen the column,
// and are drawn as plain text: no rich text from a run file reaches the screen.
class RunItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // Every row has the same height (name line, spacing, two meta lines, margins); the width
    // asked for is only the margins, so a long name never widens the column.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The fonts of the two texts, made from the list's font.
    static QFont name_font(const QFont& base);
    static QFont meta_font(const QFont& base);
};

} // namespace kelvra
