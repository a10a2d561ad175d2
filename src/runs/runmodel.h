#pragma once
// The stored runs as a list model for the history panel: one row per listed run, newest
// first, read straight from a RunListing that it keeps up to date. Rows are removed and
// inserted in place as the listing changes, so the view keeps its current row and scroll
// position; only a change of many files at once resets the model.

#include "runs/listing.h"

#include <QAbstractListModel>
#include <QString>

namespace kelvra {

class RunListModel : public QAbstractListModel, private RunListing::Observer {
    Q_OBJECT
public:
    enum Role {
        PathRole = Qt::UserRole,      // the run file's path (text)
        MetaRole = Qt::UserRole + 1,  // run_meta_text, "angezeigt, " before it for the shown run
        ShownRole = Qt::UserRole + 2, // whether the plots show this run (bool)
    };

    explicit RunListModel(const QString& folder, QObject* parent = nullptr);

    // Brings the rows up to date with the folder, reading only changed files (see RunListing).
    bool refresh();
    // Brings one file's row up to date: a run this program just stored, renamed or deleted.
    bool update(const QString& path);

    // The run the plots show (empty: none); its row is drawn marked.
    void set_shown(const QString& path);
    const QString& shown() const { return shown_; }

    const RunListing& listing() const { return listing_; }
    // The row of the run at `path` (invalid when it is not listed).
    QModelIndex index_of(const QString& path) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // DisplayRole: the name ("?" without one); ToolTipRole: the name, a line break and the
    // meta text on one line; and the roles above.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    void begin_reset() override;
    void end_reset() override;
    void begin_insert(int row) override;
    void end_insert() override;
    void begin_remove(int row) override;
    void end_remove() override;

    RunListing listing_;
    QString shown_;
};

} // namespace kelvra
