// The export's save dialog, the toolkit's own dialog offscreen, on a temporary folder: which
// file its overwrite question is about, and which folder it opens in.

#include "app/settings_keys.h"
#include "runs/save_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace kelvra;

namespace {

// Plays the operator at the open dialog: picks the filter, types the name and confirms; then
// answers an overwrite question (if one comes) with `replace`, and a second appearance of the
// file dialog after a refused question with "Abbrechen". Whatever else turns up is closed and
// counted as wrong, and so is a dialog that stays open for more than a few seconds.
class Operator {
public:
    Operator(QString filter, QString typed, bool replace)
        : filter_(std::move(filter)), typed_(std::move(typed)), replace_(replace) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }
    QString question;    // the overwrite question's text, empty when none was asked
    QString directory;   // the folder the dialog opened in
    bool native = false; // the dialog would let a desktop's own file dialog stand in for it
    bool wrong = false;

private:
    void poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        if (++ticks_ > 500) {
            wrong = true;
            if (auto* d = qobject_cast<QDialog*>(modal)) d->reject();
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            question = box->text();
            box->button(replace_ ? QMessageBox::Yes : QMessageBox::No)->click();
            return;
        }
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog) {
            wrong = true;
            modal->close();
            return;
        }
        if (typed_done_) {
            if (question.isEmpty()) wrong = true; // still open though nothing held it up
            dialog->reject();
            return;
        }
        typed_done_ = true;
        directory = dialog->directory().absolutePath();
        native = !dialog->testOption(QFileDialog::DontUseNativeDialog);
        dialog->selectNameFilter(filter_);
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!edit) {
            wrong = true;
            dialog->reject();
            return;
        }
        edit->setText(typed_);
        // Confirmed outside this timer's slot: the overwrite question's own event loop must
        // let the timer fire again to answer it.
        QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); });
    }

    QString filter_, typed_;
    bool replace_;
    bool typed_done_ = false;
    int ticks_ = 0;
    QTimer timer_;
};

const QString WORKBOOK = QStringLiteral("Excel-Arbeitsmappe (*.xlsx)");
const QString CSV = QStringLiteral("CSV (*.csv)");

} // namespace

class TestSaveDialog : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString folder_;
    std::unique_ptr<QSettings> settings_;

private slots:
    void init() {
        QVERIFY(dir_.isValid());
        folder_ = QDir(dir_.path())
                      .filePath(QString::fromUtf8(QTest::currentDataTag()).isEmpty()
                                    ? QString::fromLatin1(QTest::currentTestFunction())
                                    : QStringLiteral("f%1").arg(counter_++));
        QVERIFY(QDir().mkpath(folder_));
        settings_ =
            std::make_unique<QSettings>(QDir(dir_.path()).filePath("settings.ini"), QSettings::IniFormat);
        settings_->setValue(QString::fromLatin1(settings_keys::EXPORT_DIR), folder_);
    }

    void overwrite_question_is_about_the_written_file_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("existing");
        QTest::addColumn<QString>("written"); // empty: nothing to be asked
        QTest::addColumn<bool>("asked");
        QTest::newRow("dotted name, workbook there") << WORKBOOK << "lauf-1.5A"
                                                     << "lauf-1.5A.xlsx"
                                                     << "lauf-1.5A.xlsx" << true;
        QTest::newRow("dotted name, CSV there") << CSV << "lauf-1.5A"
                                                << "lauf-1.5A.csv"
                                                << "lauf-1.5A.csv" << true;
        QTest::newRow("dotted name, the other type there") << CSV << "lauf-1.5A"
                                                           << "lauf-1.5A.xlsx"
                                                           << "lauf-1.5A.csv" << false;
        QTest::newRow("dotted name, file without extension there") << WORKBOOK << "lauf-1.5A"
                                                                   << "lauf-1.5A"
                                                                   << "lauf-1.5A.xlsx" << false;
        QTest::newRow("dotted name, nothing there") << WORKBOOK << "lauf-1.5A"
                                                    << ""
                                                    << "lauf-1.5A.xlsx" << false;
        QTest::newRow("bare name") << WORKBOOK << "lauf"
                                   << "lauf.xlsx"
                                   << "lauf.xlsx" << true;
        QTest::newRow("full name") << WORKBOOK << "lauf.xlsx"
                                   << "lauf.xlsx"
                                   << "lauf.xlsx" << true;
        QTest::newRow("upper-case extension") << CSV << "LAUF.CSV"
                                              << "LAUF.CSV"
                                              << "LAUF.CSV" << true;
        QTest::newRow("percent, umlaut, version") << WORKBOOK << "Prüfung %1 v2.0"
                                                  << "Prüfung %1 v2.0.xlsx"
                                                  << "Prüfung %1 v2.0.xlsx" << true;
        QTest::newRow("trailing dot") << CSV << "lauf."
                                      << "lauf..csv"
                                      << "lauf..csv" << true;
    }
    void overwrite_question_is_about_the_written_file() {
        QFETCH(QString, filter);
        QFETCH(QString, typed);
        QFETCH(QString, existing);
        QFETCH(QString, written);
        QFETCH(bool, asked);
        if (!existing.isEmpty()) {
            QFile f(QDir(folder_).filePath(existing));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("alt");
        }
        Operator op(filter, typed, true);
        const QString dest = ask_table_destination(nullptr, QStringLiteral("Als Tabelle speichern"),
                                                   QStringLiteral("vorschlag.xlsx"), settings_.get());
        QVERIFY(!op.wrong);
        // A desktop's own dialog (GTK, KDE) asks its overwrite question before the name gets
        // its extension here, and speaks the desktop's language: this offscreen run would not
        // show it, so the dialog must refuse it.
        QVERIFY(!op.native);
        QCOMPARE(op.directory, QDir(folder_).absolutePath());
        QCOMPARE(dest, QDir(folder_).filePath(written));
        QCOMPARE(!op.question.isEmpty(), asked);
        if (asked) QVERIFY2(op.question.contains(written), qPrintable(op.question));
    }

    // "No" to the question leaves the dialog open; cancelling it then writes nothing.
    void refusing_the_question_returns_nothing() {
        QFile f(QDir(folder_).filePath("lauf-1.5A.xlsx"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        Operator op(WORKBOOK, QStringLiteral("lauf-1.5A"), false);
        const QString dest = ask_table_destination(nullptr, QStringLiteral("Als Tabelle speichern"),
                                                   QStringLiteral("vorschlag.xlsx"), settings_.get());
        QVERIFY(!op.wrong);
        QVERIFY(op.question.contains("lauf-1.5A.xlsx"));
        QVERIFY(dest.isEmpty());
        QCOMPARE(settings_->value(QString::fromLatin1(settings_keys::EXPORT_DIR)).toString(), folder_);
    }

    // The accepted folder is kept in the settings and the next dialog opens there.
    void the_next_dialog_opens_in_the_last_export_folder() {
        const QString other = QDir(dir_.path()).filePath("anderswo ä");
        QVERIFY(QDir().mkpath(other));
        {
            Operator op(CSV, QDir(other).filePath("a"), true);
            QCOMPARE(ask_table_destination(nullptr, QStringLiteral("t"), QStringLiteral("v.xlsx"),
                                           settings_.get()),
                     QDir(other).filePath("a.csv"));
            QVERIFY(!op.wrong);
        }
        QCOMPARE(settings_->value(QString::fromLatin1(settings_keys::EXPORT_DIR)).toString(), other);
        settings_->sync();
        QSettings again(settings_->fileName(), QSettings::IniFormat);
        QCOMPARE(last_export_folder(&again), other);
        Operator op(WORKBOOK, QStringLiteral("b"), true);
        QCOMPARE(ask_table_destination(nullptr, QStringLiteral("t"), QStringLiteral("v.xlsx"), &again),
                 QDir(other).filePath("b.xlsx"));
        QVERIFY(!op.wrong);
        QCOMPARE(op.directory, other);
    }

    // Without a kept folder, or when it is gone, the documents folder, never the working folder.
    void without_a_last_folder_the_documents_folder() {
        QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (documents.isEmpty() || !QFileInfo(documents).isDir()) documents = QDir::homePath();
        QCOMPARE(last_export_folder(nullptr), documents);
        settings_->setValue(QString::fromLatin1(settings_keys::EXPORT_DIR), QDir(folder_).filePath("weg"));
        QCOMPARE(last_export_folder(settings_.get()), documents);
        settings_->remove(QString::fromLatin1(settings_keys::EXPORT_DIR));
        QCOMPARE(last_export_folder(settings_.get()), documents);
    }

private:
    int counter_ = 0;
};

QTEST_MAIN(TestSaveDialog)
#include "test_save_dialog.moc"
