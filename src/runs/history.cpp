#include "runs/history.h"

#include "look/theme.h"
#include "look/widgets.h"
#include "runs/export.h"
#include "runs/runitem.h"
#include "runs/runmodel.h"
#include "runs/save_dialog.h"

#include <QDateTime>
#include <QDir>
#include <QInputDialog>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include <exception>

namespace kelvra {

namespace {

const QString RECORD_TEXT = QStringLiteral("● Aufnahme");
const QString VIEW_TIP = QStringLiteral("Testreihe in die Plots laden");
const QString VIEW_TIP_LIVE = QStringLiteral("Erst trennen — sonst überschreibt die Messung die Ansicht");
const QString INFO = QStringLiteral("info");
const QString WARN = QStringLiteral("warn");
// Changes to the folder come in bursts (a file written, then moved into place; a copy of
// many files): one look this long after the last signal.
constexpr int SETTLE_MS = 150;
// A file younger than this may still be being written by another program (a copy by hand,
// which the folder's watch does not report after the file appeared): while one is in the
// folder, those files alone (not the whole folder) are looked at again every YOUNG_AGAIN_MS.
constexpr qint64 YOUNG_MS = 2000;
constexpr int YOUNG_AGAIN_MS = 500;

QString error_text(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

QString fmt(const char* format, const QString& a) {
    return QString::asprintf(format, qUtf8Printable(a));
}

QString counter_text(qint64 elapsed_s, qint64 points) {
    return QString::asprintf("■ Stopp   %lld:%02d, %lld Punkte", static_cast<long long>(elapsed_s / 60),
                             int(elapsed_s % 60), static_cast<long long>(points));
}

// The record button asks for the room of its longest counter (a day at 25 Hz) from the start,
// so the column is wide enough before a recording begins and the counter is never cut.
class RecordButton : public QPushButton {
public:
    using QPushButton::QPushButton;

    QSize sizeHint() const override { return QPushButton::sizeHint().expandedTo(longest()); }
    QSize minimumSizeHint() const override { return QPushButton::minimumSizeHint().expandedTo(longest()); }

private:
    QSize longest() const {
        const QString text = counter_text(24 * 3600 - 1, 24 * 3600 * 25);
        QStyleOptionButton option;
        initStyleOption(&option);
        option.text = text;
        return style()->sizeFromContents(QStyle::CT_PushButton, &option,
                                         fontMetrics().size(Qt::TextShowMnemonic, text), this);
    }
};

} // namespace

HistoryPanel::HistoryPanel(QWidget* parent) : HistoryPanel(RUNS_DIR, parent) {}

HistoryPanel::HistoryPanel(const QString& folder, QWidget* parent)
    : QGroupBox(QStringLiteral("Testreihen"), parent), folder_(folder),
      model_(new RunListModel(folder, this)), record_(new RecordButton(RECORD_TEXT, this)),
      list_(new QListView(this)), view_(new QPushButton(QStringLiteral("Anschauen"), this)),
      rename_(new QPushButton(QStringLiteral("Umbenennen"), this)),
      export_(new QPushButton(QStringLiteral("Als Tabelle speichern"), this)),
      delete_(new QPushButton(QStringLiteral("Löschen"), this)), hint_(new QLabel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(6);

    record_->setObjectName(QStringLiteral("record"));
    record_->setCheckable(true);
    record_->setProperty("accent", false);
    record_->setToolTip(
        QStringLiteral("Eine Testreihe aufzeichnen. Beim Start wird nach einem Namen gefragt, "
                       "beim Stopp landet sie in der Liste."));
    connect(record_, &QPushButton::toggled, this, &HistoryPanel::_toggle_recording);
    layout->addWidget(record_);

    retry_ = new QPushButton(QStringLiteral("Erneut speichern"), this);
    retry_->setObjectName(QStringLiteral("retry_save"));
    retry_->setProperty("accent", true);
    retry_->setToolTip(QStringLiteral("Aufnahmen, deren Speichern fehlschlug, noch einmal speichern"));
    retry_->hide();
    connect(retry_, &QPushButton::clicked, this, &HistoryPanel::retry_save_requested);
    layout->addWidget(retry_);

    list_->setObjectName(QStringLiteral("runs"));
    list_->setToolTip(QStringLiteral("Doppelklick zeigt eine Testreihe in den Diagrammen"));
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setSpacing(2);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Every entry has the same height: the view lays out thousands of rows without asking
    // each one.
    list_->setUniformItemSizes(true);
    list_->setItemDelegate(new RunItemDelegate(list_));
    list_->setModel(model_);
    connect(list_, &QListView::doubleClicked, this, [this] { _load_selected(); });
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { _update_buttons(); });
    // Rows inserted or removed (by the panel or after another program changed the folder)
    // change the count.
    for (auto sig : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(model_, sig, this, [this] { _update_hint(); });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        _update_hint();
        _update_buttons();
    });
    layout->addWidget(list_, 1);

    view_->setObjectName(QStringLiteral("view"));
    view_->setProperty("accent", true);
    connect(view_, &QPushButton::clicked, this, &HistoryPanel::_load_selected);
    rename_->setObjectName(QStringLiteral("rename"));
    connect(rename_, &QPushButton::clicked, this, &HistoryPanel::_rename_selected);
    export_->setObjectName(QStringLiteral("export"));
    export_->setToolTip(
        QStringLiteral("Die Testreihe als Excel-Datei mit Diagrammen speichern (oder als CSV)"));
    connect(export_, &QPushButton::clicked, this, &HistoryPanel::_export_selected);
    delete_->setObjectName(QStringLiteral("delete"));
    connect(delete_, &QPushButton::clicked, this, &HistoryPanel::_delete_selected);
    for (QPushButton* b : {view_, rename_, export_, delete_})
        layout->addWidget(b);

    hint_->setObjectName(QStringLiteral("hint"));
    hint_->setWordWrap(true);
    hint_->setStyleSheet(fmt("color: %s; font-size: 11px;", hex("muted")));
    hint_->setToolTip(fmt("Ablage: %s", QDir::toNativeSeparators(folder_)));
    layout->addWidget(hint_);

    settle_.setSingleShot(true);
    settle_.setInterval(SETTLE_MS);
    connect(&settle_, &QTimer::timeout, this, &HistoryPanel::_list_folder);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { settle_.start(SETTLE_MS); });
    young_.setSingleShot(true);
    young_.setInterval(YOUNG_AGAIN_MS);
    connect(&young_, &QTimer::timeout, this, &HistoryPanel::_look_at_young);

    reload();
}

void HistoryPanel::_list_folder() {
    const QString current = selected_path();
    // Whoever turns left-over journals into runs does it now, so the listing below shows them.
    emit listing();
    try {
        model_->refresh();
    } catch (const std::exception& e) {
        // The store skips bad files itself; this is the folder failing as a whole.
        emit notice(WARN, fmt("Laden fehlgeschlagen: %s", error_text(e)));
    }
    // A reset (many files changed at once) drops the current row although the run is still
    // there; a removed row would hand its selection to its neighbour, which the operator did
    // not choose. Either way the selection stays with the run, or goes.
    if (!current.isEmpty() && selected_path() != current) _select(current);
    // Created after the panel, or removed and made again: watch it now.
    if (watcher_.directories().isEmpty() && QFileInfo(folder_).isDir()) watcher_.addPath(folder_);
    _watch_young();
    _update_hint();
    _update_buttons();
}

void HistoryPanel::_watch_young() {
    if (!young_.isActive() &&
        model_->listing().has_young_files(QDateTime::currentMSecsSinceEpoch(), YOUNG_MS))
        young_.start();
}

void HistoryPanel::_look_at_young() {
    // Every run the panel stores is young for a moment too: a look at the whole folder each
    // time would hold up the window (and the live plots) for a look at thousands of stamps.
    const QString current = selected_path();
    const QStringList young = model_->listing().young_paths(QDateTime::currentMSecsSinceEpoch(), YOUNG_MS);
    for (const QString& path : young)
        model_->update(path);
    if (!current.isEmpty() && selected_path() != current) _select(current);
    _watch_young();
    _update_hint();
    _update_buttons();
}

void HistoryPanel::_select(const QString& path) {
    const QModelIndex index = model_->index_of(path);
    if (index.isValid()) {
        list_->setCurrentIndex(index);
    } else {
        list_->selectionModel()->clear();
    }
    _update_buttons();
}

void HistoryPanel::_update_hint() {
    const std::size_t n = runs().size();
    if (n == 0)
        hint_->setText(QStringLiteral("Noch keine Testreihen — ● Aufnahme startet die erste."));
    else if (n == 1)
        hint_->setText(QStringLiteral("1 Testreihe"));
    else
        hint_->setText(QString::asprintf("%lld Testreihen", static_cast<long long>(n)));
}

const std::vector<RunEntry>& HistoryPanel::runs() const {
    return model_->listing().entries();
}

void HistoryPanel::reload(const QString& select_path) {
    // A copy: the caller may hand in a path that lives in the listing about to change.
    const QString select = select_path;
    if (select.isEmpty()) {
        _list_folder();
    } else {
        // Usually a run just stored or loaded: its row at once, the rest of the folder in a
        // moment (a look at thousands of stamps is not worth holding up the window for).
        model_->update(select);
        _update_hint();
        settle_.start(SETTLE_MS);
    }
    _select(select);
}

void HistoryPanel::set_live(bool live) {
    live_ = live;
    _update_buttons();
}

void HistoryPanel::set_shown(const QString& path) {
    if (path == shown_path_) return;
    shown_path_ = path;
    model_->set_shown(shown_path_);
    reload(shown_path_);
}

void HistoryPanel::tick(qint64 elapsed_s, qint64 points) {
    record_->setText(counter_text(elapsed_s, points));
}

void HistoryPanel::finish_recording() {
    {
        const QSignalBlocker block(record_);
        record_->setChecked(false);
    }
    record_->setText(RECORD_TEXT);
    record_->setProperty("accent", false);
    _repolish(record_);
}

void HistoryPanel::set_unsaved(qsizetype count) {
    retry_->setText(count > 1 ? QString::asprintf("Erneut speichern (%lld)", static_cast<long long>(count))
                              : QStringLiteral("Erneut speichern"));
    retry_->setVisible(count > 0);
}

QString HistoryPanel::selected_path() const {
    const QModelIndex index = list_->currentIndex();
    return index.isValid() ? index.data(RunListModel::PathRole).toString() : QString();
}

QString HistoryPanel::name_of(const QString& path) const {
    const int row = model_->listing().index_of(path);
    return row < 0 ? QString() : runs()[std::size_t(row)].meta.name.value_or(QString());
}

void HistoryPanel::_toggle_recording(bool checked) {
    if (!checked) {
        finish_recording();
        emit recording_stopped();
        return;
    }
    const QString proposal = QString::asprintf("Testreihe %lld", static_cast<long long>(runs().size()) + 1);
    bool ok = false;
    const QPointer<HistoryPanel> self(this);
    const QString answer =
        QInputDialog::getText(this, QStringLiteral("Aufnahme starten"), QStringLiteral("Name der Testreihe:"),
                              QLineEdit::Normal, proposal, &ok);
    if (!self) return;
    const QString name = answer.trimmed();
    if (!ok || name.isEmpty()) {
        finish_recording();
        return;
    }
    record_->setProperty("accent", true);
    _repolish(record_);
    tick(0, 0);
    emit recording_started(name);
}

void HistoryPanel::_load_selected() {
    const QString path = selected_path();
    if (path.isEmpty()) {
        emit notice(WARN, QStringLiteral("Keine Testreihe gewählt."));
        return;
    }
    if (live_) {
        // Live samples would overwrite the run in the plots at once.
        emit notice(WARN, QStringLiteral("Erst die Verbindung trennen, dann eine Testreihe laden."));
        return;
    }
    emit load_requested(path);
}

void HistoryPanel::_rename_selected() {
    const QString path = selected_path();
    if (path.isEmpty()) return;
    const QString old_name = name_of(path);
    bool ok = false;
    const QPointer<HistoryPanel> self(this);
    const QString answer =
        QInputDialog::getText(this, QStringLiteral("Umbenennen"), QStringLiteral("Neuer Name der Testreihe:"),
                              QLineEdit::Normal, old_name, &ok);
    if (!self) return;
    const QString new_name = answer.trimmed();
    if (!ok || new_name.isEmpty() || new_name == old_name) return;

    QString new_path;
    try {
        new_path = rename_run(path, new_name);
    } catch (const std::exception& e) {
        emit notice(WARN, fmt("Umbenennen fehlgeschlagen: %s", error_text(e)));
        // A failure after the new file was written leaves both files; show what the folder holds.
        _list_folder();
        _select(path);
        return;
    }
    if (shown_path_ == path) {
        shown_path_ = new_path;
        model_->set_shown(shown_path_);
    }
    // Only the two files changed: their rows are updated in place.
    model_->update(path);
    model_->update(new_path);
    _select(new_path);
    emit renamed(path, new_path);
    emit notice(INFO,
                QString::asprintf("Umbenannt: %s → %s", qUtf8Printable(old_name), qUtf8Printable(new_name)));
}

void HistoryPanel::_export_selected() {
    const QString path = selected_path();
    if (path.isEmpty()) return;
    const QString name = name_of(path);
    const QString proposal = fmt("%s.xlsx", _slug(name.isEmpty() ? QStringLiteral("testreihe") : name));
    const QPointer<HistoryPanel> self(this);
    const QString dest =
        ask_table_destination(this, QStringLiteral("Testreihe als Tabelle speichern"), proposal, settings_);
    if (!self || dest.isEmpty()) return;
    QString written;
    try {
        written = export_run(path, dest);
    } catch (const std::exception& e) {
        emit notice(WARN, fmt("Speichern fehlgeschlagen: %s", error_text(e)));
        return;
    }
    emit notice(INFO, fmt("Gespeichert: %s", written));
}

void HistoryPanel::_delete_selected() {
    const QString path = selected_path();
    if (path.isEmpty()) return;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Löschen"),
                    fmt("Testreihe „%s“ endgültig löschen?", name_of(path)), QMessageBox::NoButton, this);
    box.setTextFormat(Qt::PlainText);
    QPushButton* remove = box.addButton(QStringLiteral("Löschen"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
    // Enter alone must not delete a run.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    const QPointer<HistoryPanel> self(this);
    box.exec();
    if (!self || box.clickedButton() != remove) return;

    try {
        delete_run(path);
    } catch (const std::exception& e) {
        emit notice(WARN, fmt("Löschen fehlgeschlagen: %s", error_text(e)));
        _list_folder();
        _select(path);
        return;
    }
    if (shown_path_ == path) {
        shown_path_.clear();
        model_->set_shown(shown_path_);
    }
    model_->update(path);
    _select(QString());
}

void HistoryPanel::_update_buttons() {
    const bool selection = list_->currentIndex().isValid();
    view_->setEnabled(selection && !live_);
    view_->setToolTip(live_ ? VIEW_TIP_LIVE : VIEW_TIP);
    for (QPushButton* b : {rename_, export_, delete_})
        b->setEnabled(selection);
}

} // namespace kelvra
