#pragma once
// The run history panel ("Testreihen"): the record button, the stored runs newest first,
// and the buttons that view, rename, export and delete the selected run.
//
// Renaming, exporting and deleting touch only files and the list, so the panel does them
// itself through the run store. Showing a run and capturing rows involve the plots and the
// board, so for those the panel only emits requests; the main window decides. Outcomes
// reach the operator as notices, never as error dialogs.
//
// The list is a model over a RunListing that keeps what it has read: the panel's own saves,
// renames and deletes change their row in place, and a watch on the folder (plus a look at
// the files' stamps wherever the panel lists) brings in what other programs changed, reading
// only the files that changed. All looks at the whole folder go through _list_folder().

#include "runs/runs.h"

#include <QFileSystemWatcher>
#include <QGroupBox>
#include <QString>
#include <QTimer>

#include <vector>

class QLabel;
class QListView;
class QPushButton;
class QSettings;

namespace kelvra {

class RunListModel;

class HistoryPanel : public QGroupBox {
    Q_OBJECT
public:
    // Lists RUNS_DIR. The list is filled at once, with no row selected.
    explicit HistoryPanel(QWidget* parent = nullptr);
    // Lists another run folder (tests; the program always uses RUNS_DIR).
    explicit HistoryPanel(const QString& folder, QWidget* parent = nullptr);

    // Brings the list up to date with the folder (reading only changed files) and selects
    // the run at `select` (no selection when it is empty or not listed). With a run to
    // select, that run's row is brought up to date at once and the rest of the folder is
    // looked at a moment later.
    void reload(const QString& select = QString());
    // Whether a board connection exists; while it does, stored runs are not loaded.
    void set_live(bool live);
    // The run the plots show (empty: none). A change marks that run, brings the list up to
    // date and selects it.
    void set_shown(const QString& path);
    // Recording counter on the record button: elapsed whole seconds and captured points.
    void tick(qint64 elapsed_s, qint64 points);
    // Returns the record button to idle without emitting anything.
    void finish_recording();
    // How many recorded runs could not be stored; while there are any, the button
    // "Erneut speichern" stays under the record button.
    void set_unsaved(qsizetype count);
    // The settings that keep the folder of the last export, shared with the window's export
    // (none: the dialog opens in the documents folder and keeps nothing).
    void set_settings(QSettings* settings) { settings_ = settings; }

    // Path of the selected run, or empty text.
    QString selected_path() const;
    // Name of the listed run at `path`; empty text when it is not listed or has no name.
    QString name_of(const QString& path) const;
    // Path of the run the plots show, or empty text.
    const QString& shown_path() const { return shown_path_; }
    bool live() const { return live_; }
    // The current listing, newest first.
    const std::vector<RunEntry>& runs() const;
    // The folder listed.
    const QString& folder() const { return folder_; }

signals:
    // The operator asks to see a stored run (only emitted while not connected).
    void load_requested(const QString& path);
    // The operator started a recording under this name (trimmed, not empty).
    void recording_started(const QString& name);
    // The operator stopped the recording.
    void recording_stopped();
    // A run was renamed; emitted after the list was updated.
    void renamed(const QString& old_path, const QString& new_path);
    // Something to tell the operator: level "info" or "warn", and the text.
    void notice(const QString& level, const QString& text);
    // The operator asks to store the runs whose save failed once more.
    void retry_save_requested();
    // The folder is about to be listed (every reload), so journals left behind can become
    // runs first.
    void listing();

private:
    void _toggle_recording(bool checked);
    void _load_selected();
    void _rename_selected();
    void _export_selected();
    void _delete_selected();
    void _update_buttons();
    void _update_hint();
    // The one place where the whole folder is looked at: reads what changed since the last
    // look, keeps the current row where it can, watches the folder once it exists.
    void _list_folder();
    // Makes the run at `path` the current row (none when it is empty or not listed).
    void _select(const QString& path);
    // Files still young (maybe still being written by another program) are looked at again
    // in a moment, each alone.
    void _watch_young();
    void _look_at_young();

    QString folder_;
    QString shown_path_;
    bool live_ = false;
    QSettings* settings_ = nullptr;

    RunListModel* model_;
    QFileSystemWatcher watcher_;
    QTimer settle_; // coalesces the folder's change signals into one look
    QTimer young_;  // the next look at young files

    QPushButton* record_;
    QPushButton* retry_ = nullptr;
    QListView* list_;
    QPushButton* view_;
    QPushButton* rename_;
    QPushButton* export_;
    QPushButton* delete_;
    QLabel* hint_;
};

} // namespace kelvra
