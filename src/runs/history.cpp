#include "runs/history.h"

#include "look/theme.h"
#include "look/widgets.h"
#include "runs/export.h"
#include "runs/runitem.h"
#include "runs/save_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <exception>

namespace kelvra {

namespace {

const QString RECORD_TEXT = QStringLiteral("● Aufnahme");
const QString VIEW_TIP = QStringLiteral("Testreihe in die Plots laden");
const QString VIEW_TIP_LIVE = QStringLiteral("Erst trennen — sonst überschreibt die Messung die Ansicht");
const QString INFO = QStringLiteral("info");
const QString WARN = QStringLiteral("warn");

QString error_text(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

QString fmt(const char* format, const QString& a) {
    return QString::asprintf(format, qUtf8Printable(a));
}

} // namespace

HistoryPanel::HistoryPanel(QWidget* parent) : HistoryPanel(RUNS_DIR, parent) {}

HistoryPanel::HistoryPanel(const QString& folder, QWidget* parent)
    : QGroupBox(QStringLiteral("Testreihen"), parent), folder_(folder),
      record_(new QPushButton(RECORD_TEXT, this)), list_(new QListWidget(this)),
      view_(new QPushButton(QStringLiteral("Anschauen"), this)),
      rename_(new QPushButton(QStringLiteral("Umbenennen"), this)),
      export_(new QPushButton(QStringLiteral("Als Tabelle speichern"), this)),
      delete_(new QPushButton(QStringLiteral("Löschen"), this)), hint_(new QLabel(this)) {
    setMinimumWidth(200);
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
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { _load_selected(); });
    connect(list_, &QListWidget::currentRowChanged, this, [this] { _update_buttons(); });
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

    reload();
}

void HistoryPanel::reload(const QString& select_path) {
    // A copy: the caller may hand in a path that lives in the listing about to be replaced.
    const QString select = select_path;
    emit listing();
    try {
        runs_ = list_runs(folder_);
    } catch (const std::exception& e) {
        // The store skips bad files itself; this is the folder failing as a whole.
        runs_.clear();
        emit notice(WARN, fmt("Laden fehlgeschlagen: %s", error_text(e)));
    }
    list_->clear();
    const QDateTime now = QDateTime::currentDateTime();
    for (const RunEntry& entry : runs_) {
        auto* item = new QListWidgetItem(list_);
        item->setData(Qt::UserRole, entry.path);
        auto* widget = new RunItem(entry.meta.name.value_or(QStringLiteral("?")), run_meta_text(entry, now),
                                   !shown_path_.isEmpty() && entry.path == shown_path_);
        item->setSizeHint(widget->sizeHint());
        list_->setItemWidget(item, widget);
        if (!select.isEmpty() && entry.path == select) list_->setCurrentItem(item);
    }
    if (runs_.empty())
        hint_->setText(QStringLiteral("Noch keine Testreihen — ● Aufnahme startet die erste."));
    else if (runs_.size() == 1)
        hint_->setText(QStringLiteral("1 Testreihe"));
    else
        hint_->setText(QString::asprintf("%lld Testreihen", static_cast<long long>(runs_.size())));
    _update_buttons();
}

void HistoryPanel::set_live(bool live) {
    live_ = live;
    _update_buttons();
}

void HistoryPanel::set_shown(const QString& path) {
    if (path == shown_path_) return;
    shown_path_ = path;
    reload(shown_path_);
}

void HistoryPanel::tick(qint64 elapsed_s, qint64 points) {
    record_->setText(QString::asprintf("■ Stopp   %lld:%02d, %lld Punkte",
                                       static_cast<long long>(elapsed_s / 60), int(elapsed_s % 60),
                                       static_cast<long long>(points)));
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
    const QListWidgetItem* item = list_->currentItem();
    return item ? item->data(Qt::UserRole).toString() : QString();
}

QString HistoryPanel::name_of(const QString& path) const {
    for (const RunEntry& entry : runs_)
        if (entry.path == path) return entry.meta.name.value_or(QString());
    return {};
}

void HistoryPanel::_toggle_recording(bool checked) {
    if (!checked) {
        finish_recording();
        emit recording_stopped();
        return;
    }
    const QString proposal = QString::asprintf("Testreihe %lld", static_cast<long long>(runs_.size()) + 1);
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
        reload(path);
        return;
    }
    if (shown_path_ == path) shown_path_ = new_path;
    reload(new_path);
    emit renamed(path, new_path);
    emit notice(INFO,
                QString::asprintf("Umbenannt: %s → %s", qUtf8Printable(old_name), qUtf8Printable(new_name)));
}

QString HistoryPanel::_export_folder() const {
    if (!last_export_dir_.isEmpty() && QFileInfo(last_export_dir_).isDir()) return last_export_dir_;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
    return QDir::homePath();
}

void HistoryPanel::_export_selected() {
    const QString path = selected_path();
    if (path.isEmpty()) return;
    const QString name = name_of(path);
    const QString proposal = fmt("%s.xlsx", _slug(name.isEmpty() ? QStringLiteral("testreihe") : name));
    const QPointer<HistoryPanel> self(this);
    const QString dest = ask_table_destination(this, QStringLiteral("Testreihe als Tabelle speichern"),
                                               QDir(_export_folder()).filePath(proposal));
    if (!self || dest.isEmpty()) return;
    last_export_dir_ = QFileInfo(dest).absolutePath();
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
        reload(path);
        return;
    }
    if (shown_path_ == path) shown_path_.clear();
    reload();
}

void HistoryPanel::_update_buttons() {
    const bool selection = list_->currentItem() != nullptr;
    view_->setEnabled(selection && !live_);
    view_->setToolTip(live_ ? VIEW_TIP_LIVE : VIEW_TIP);
    for (QPushButton* b : {rename_, export_, delete_})
        b->setEnabled(selection);
}

} // namespace kelvra
