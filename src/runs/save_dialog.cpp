#include "runs/save_dialog.h"

#include "app/settings_keys.h"
#include "runs/export.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>

namespace kelvra {

namespace {

QString suffix_of(const QString& filter) {
    return filter.contains(QLatin1String("csv"), Qt::CaseInsensitive) ? QStringLiteral("csv")
                                                                      : QStringLiteral("xlsx");
}

// The toolkit adds the default suffix only to a name without a dot, and asks its overwrite
// question before that: "lauf-1.5A" would be checked as itself and then written as
// "lauf-1.5A.xlsx" over an existing file without a word. So the typed name gets the chosen
// type's extension here, before the toolkit's accept looks at it.
class TableDialog : public QFileDialog {
public:
    TableDialog(QWidget* parent, const QString& title) : QFileDialog(parent, title) {}

protected:
    void accept() override {
        const QString filter = selectedNameFilter();
        setDefaultSuffix(suffix_of(filter));
        auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const QString typed = edit ? edit->text().trimmed() : QString();
        if (edit && !typed.isEmpty()) {
            // A relative name is meant in the folder the dialog shows.
            const QString full = QDir(directory()).absoluteFilePath(typed);
            if (!QFileInfo(full).isDir()) {
                const QString real = ensure_suffix(full, filter);
                if (real != full) edit->setText(typed + real.mid(full.size()));
            }
        }
        QFileDialog::accept();
    }
};

} // namespace

QString last_export_folder(const QSettings* settings) {
    if (settings) {
        const QString last = settings->value(QString::fromLatin1(settings_keys::EXPORT_DIR)).toString();
        if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
    }
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
    return QDir::homePath();
}

QString ask_table_destination(QWidget* parent, const QString& title, const QString& file_name,
                              QSettings* settings) {
    QPointer<QFileDialog> dialog = new TableDialog(parent, title);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    // The toolkit's own dialog: a desktop's (GTK, KDE) would ask about overwriting before the
    // typed name gets its extension here, and would not speak the program's German.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters(QString::fromUtf8(EXPORT_FILTERS).split(QStringLiteral(";;")));
    dialog->setDefaultSuffix(suffix_of(dialog->selectedNameFilter()));
    QObject::connect(dialog, &QFileDialog::filterSelected, dialog,
                     [d = dialog.data()](const QString& filter) { d->setDefaultSuffix(suffix_of(filter)); });
    dialog->setDirectory(last_export_folder(settings));
    dialog->selectFile(QDir(last_export_folder(settings)).filePath(file_name));
    const QPointer<QSettings> keep(settings);
    const int answer = dialog->exec();
    if (!dialog) return {}; // the parent went away while the dialog was open
    const QString chosen = answer == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString();
    const QString filter = dialog->selectedNameFilter();
    delete dialog;
    if (chosen.isEmpty()) return {};
    const QString dest = ensure_suffix(chosen, filter);
    if (keep) keep->setValue(QString::fromLatin1(settings_keys::EXPORT_DIR), QFileInfo(dest).absolutePath());
    return dest;
}

} // namespace kelvra
