/*
 * Answers the view's questions straight from the listing's entries, so no second copy of the rows
 * has to be kept in step. A refresh or update hands the model to the listing as its observer, and
 * the hooks at the end turn the listing's changes into Qt's begin and end calls. The shown run is
 * remembered by path, so it survives row moves.
 */
#include "runs/runmodel.h"

#include "runs/runitem.h"

#include <QDateTime>

namespace kelvra {

RunListModel::RunListModel(const QString& folder, QObject* parent)
    : QAbstractListModel(parent), listing_(folder) {}

bool RunListModel::refresh() {
    return listing_.refresh(this);
}

bool RunListModel::update(const QString& path) {
    return listing_.update(path, this);
}

void RunListModel::set_shown(const QString& path) {
    if (path == shown_) return;
    const QModelIndex before = index_of(shown_);
    // Set before the signals go out, because data() compares against it when a view rereads the
    // two rows.
    shown_ = path;
    const QModelIndex after = index_of(shown_);
    for (const QModelIndex& i : {before, after})
        if (i.isValid()) emit dataChanged(i, i);
}

QModelIndex RunListModel::index_of(const QString& path) const {
    if (path.isEmpty()) return {};
    const int row = listing_.index_of(path);
    return row < 0 ? QModelIndex() : index(row);
}

int RunListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(listing_.entries().size());
}

QVariant RunListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || std::size_t(index.row()) >= listing_.entries().size())
        return {};
    const RunEntry& entry = listing_.entries()[std::size_t(index.row())];
    const bool shown = !shown_.isEmpty() && entry.path == shown_;
    switch (role) {
    case Qt::DisplayRole:
        return entry.meta.name.value_or(QStringLiteral("?"));
    case Qt::ToolTipRole: {
        QString tip = run_meta_text(entry);
        // "Heute 18:09", line break, "2:05 min, 257 Punkte" becomes "Heute 18:09, 2:05 min, 257
        // Punkte".
        tip.replace(QLatin1Char('\n'), QLatin1String(", "));
        return entry.meta.name.value_or(QStringLiteral("?")) + QLatin1Char('\n') + tip;
    }
    case PathRole:
        return entry.path;
    case MetaRole:
        return shown ? QStringLiteral("angezeigt, ") + run_meta_text(entry) : run_meta_text(entry);
    case ShownRole:
        return shown;
    default:
        return {};
    }
}

void RunListModel::begin_reset() {
    beginResetModel();
}
void RunListModel::end_reset() {
    endResetModel();
}
void RunListModel::begin_insert(int row) {
    // Qt's range includes both ends, so row to row means one row.
    beginInsertRows(QModelIndex(), row, row);
}
void RunListModel::end_insert() {
    endInsertRows();
}
void RunListModel::begin_remove(int row) {
    beginRemoveRows(QModelIndex(), row, row);
}
void RunListModel::end_remove() {
    endRemoveRows();
}

} // namespace kelvra
