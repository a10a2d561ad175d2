#pragma once
// The run history panel ("Testreihen"): the record button, the stored runs newest first,
// and the buttons that view, rename, export and delete the selected run.
//
// Renaming, exporting and deleting touch only files and the list, so the panel does them
// itself through the run store. Showing a run and capturing rows involve the plots and the
// board, so for those the panel only emits requests; the main window decides. Outcomes
// reach the operator as notices, never as error dialogs.

#include "runs/runs.h"

#include <QGroupBox>
#include <QString>

#include <vector>

class QLabel;
class QListWidget;
class QPushButton;

namespace kelvra {

class HistoryPanel : public QGroupBox {
    Q_OBJECT
public:
    // Lists RUNS_DIR. The list is filled at once, with no row selected.
    explicit HistoryPanel(QWidget* parent = nullptr);
    // Lists another run folder (tests; the program always uses RUNS_DIR).
    explicit HistoryPanel(const QString& folder, QWidget* parent = nullptr);

    // Rebuilds the list from the store and selects the run at `select` (no selection when
    // it is empty or not listed).
    void reload(const QString& select = QString());
    // Whether a board connection exists; while it does, stored runs are not loaded.
    void set_live(bool live);
    // The run the plots show (empty: none). A change reloads the list with that run marked
    // and selected.
    void set_shown(const QString& path);
    // Recording counter on the record button: elapsed whole seconds and captured points.
    void tick(qint64 elapsed_s, qint64 points);
    // Returns the record button to idle without emitting anything.
    void finish_recording();
    // How many recorded runs could not be stored; while there are any, the button
    // "Erneut speichern" stays under the record button.
    void set_unsaved(qsizetype count);

    // Path of the selected run, or empty text.
    QString selected_path() const;
    // Name of the listed run at `path`; empty text when it is not listed or has no name.
    QString name_of(const QString& path) const;
    // Path of the run the plots show, or empty text.
    const QString& shown_path() const { return shown_path_; }
    bool live() const { return live_; }
    // The current listing, newest first.
    const std::vector<RunEntry>& runs() const { return runs_; }
    // The folder listed.
    const QString& folder() const { return folder_; }

signals:
    // The operator asks to see a stored run (only emitted while not connected).
    void load_requested(const QString& path);
    // The operator started a recording under this name (trimmed, not empty).
    void recording_started(const QString& name);
    // The operator stopped the recording.
    void recording_stopped();
    // A run was renamed; emitted after the list was rebuilt.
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
    QString _export_folder() const;

    QString folder_;
    std::vector<RunEntry> runs_;
    QString shown_path_;
    bool live_ = false;
    QString last_export_dir_; // where the operator saved the last export, for the next dialog

    QPushButton* record_;
    QPushButton* retry_ = nullptr;
    QListWidget* list_;
    QPushButton* view_;
    QPushButton* rename_;
    QPushButton* export_;
    QPushButton* delete_;
    QLabel* hint_;
};

} // namespace kelvra
