#include "runs/save_dialog.h"

#include "runs/export.h"

#include <QFileDialog>
#include <QPointer>

namespace kelvra {

namespace {

QString suffix_of(const QString& filter) {
    return filter.contains(QLatin1String("csv"), Qt::CaseInsensitive) ? QStringLiteral("csv")
                                                                       : QStringLiteral("xlsx");
}

// The extension follows the chosen type: when the operator picks another filter, and once
// more on accepting (a filter chosen without the signal, as by selectNameFilter).
class TableDialog : public QFileDialog {
public:
    TableDialog(QWidget* parent, const QString& title) : QFileDialog(parent, title) {}

protected:
    void accept() override {
        setDefaultSuffix(suffix_of(selectedNameFilter()));
        QFileDialog::accept();
    }
};

} // namespace

QString ask_table_destination(QWidget* parent, const QString& title, const QString& proposal) {
    QPointer<QFileDialog> dialog = new TableDialog(parent, title);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters(QString::fromUtf8(EXPORT_FILTERS).split(QStringLiteral(";;")));
    dialog->setDefaultSuffix(suffix_of(dialog->selectedNameFilter()));
    QObject::connect(dialog, &QFileDialog::filterSelected, dialog,
                     [d = dialog.data()](const QString& filter) { d->setDefaultSuffix(suffix_of(filter)); });
    dialog->selectFile(proposal);
    const int answer = dialog->exec();
    if (!dialog) return {}; // the parent went away while the dialog was open
    const QString chosen = answer == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString();
    const QString filter = dialog->selectedNameFilter();
    delete dialog;
    return chosen.isEmpty() ? QString() : ensure_suffix(chosen, filter);
}

} // namespace kelvra
