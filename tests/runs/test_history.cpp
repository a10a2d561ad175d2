// The run history panel offscreen, on a temporary run folder. Every dialog the panel opens
// is answered by a DialogAnswer that watches for the active modal widget, so no test can
// hang on a modal dialog.

#include "look/theme.h"
#include "runs/history.h"
#include "runs/runitem.h"
#include "runs/runmodel.h"
#include "runs/runs.h"
#include "support/fit_check.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <functional>
#include <vector>

using namespace kelvra;

namespace {

// Answers the next modal dialog of type D with `act`. Any other modal widget is closed and
// counted as wrong, and so is a modal widget still open 2 s after the answer, so a test fails
// instead of hanging.
template <class D> class DialogAnswer {
public:
    // The timer fires only while an event loop runs, and here that is the loop the modal dialog
    // itself spins. The answer therefore has to exist before the click that opens the dialog,
    // because that click does not return until the dialog has closed. The connection ends with
    // timer_, so leaving the scope stops the polling.
    explicit DialogAnswer(std::function<void(D*)> act) : act_(std::move(act)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }
    bool answered() const { return answered_; }
    bool wrong() const { return wrong_; }

private:
    // Runs every 10 ms and does nothing while no modal widget is up. The first modal of type D
    // gets act_. Before that, a modal of another type is closed at once. After it, any modal still
    // showing is counted in stuck_ and closed on the 201st poll, about 2 s later.
    void poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        if (!answered_) {
            if (D* dialog = qobject_cast<D*>(modal)) {
                // Set before act_ runs, so a poll that gets in while act_ is still working cannot
                // answer the same dialog twice.
                answered_ = true;
                act_(dialog);
            } else {
                close(modal);
            }
        } else if (++stuck_ > 200) {
            // Starting again from zero gives a further modal its own 2 s before it is closed too.
            stuck_ = 0;
            close(modal);
        }
    }
    void close(QWidget* modal) {
        // A forced close is remembered here even if a matching dialog is answered afterwards, so
        // tests check answered() and wrong() together.
        wrong_ = true;
        // A QDialog is rejected so that its exec() returns as if the user had cancelled. A modal
        // that is no QDialog has no result and is simply closed.
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }

    // Called at most once, from inside the dialog's own event loop. It may capture locals of the
    // test by reference, since the click that opened the dialog has not returned yet.
    std::function<void(D*)> act_;
    QTimer timer_;
    bool answered_ = false;
    bool wrong_ = false;
    // Counts only polls that found a modal widget after the answer; polls without one return
    // earlier and leave it as it is.
    int stuck_ = 0;
};

// Has the same effect as typing the text and pressing OK. accept() ends the dialog's loop, so the
// panel goes on with this text as soon as control returns to it.
void type_text(QInputDialog* d, const QString& text) {
    d->setTextValue(text);
    d->accept();
}

// Types a full path into the file-name field, as an operator may, and confirms. (selectFile
// into another folder races with the dialog's own loading of that folder.)
void type_path(QFileDialog* d, const QString& path) {
    // This is the object name of the line edit inside Qt's own file dialog; a native platform
    // dialog has no such child. Without the field the dialog is cancelled, so the test fails at
    // its later checks and does not wait.
    auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!edit) return d->reject();
    edit->setText(path);
    // accept() is protected in QFileDialog but public in QDialog, hence the cast. The call is
    // virtual and still reaches QFileDialog's version, which takes the typed name into account.
    static_cast<QDialog*>(d)->accept();
}

// Finds the button by its exact label, so a changed wording, or an ampersand for a shortcut, makes
// the search miss. The box is then rejected, which keeps the test from hanging and leaves the
// failure to the checks that follow.
void click_button(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text) return b->click();
    box->reject();
}

// Builds n rows 0.1 s apart starting at t0, with one column rising by 0.01 per row and the rest
// constant. With n = 3 the times are 0.0, 0.1 and 0.2; n = 0 gives an empty list.
std::vector<PhysRow> rows_of(int n, double t0 = 0.0) {
    std::vector<PhysRow> rows;
    for (int i = 0; i < n; ++i)
        rows.push_back(PhysRow{t0 + 0.1 * i, 1.5, 1.5, 2.0 + 0.01 * i, 2.8, 4.0, 3.0, 2.0, 0.0});
    return rows;
}

// Makes an entry in memory with just the metadata under test, so each value can be left out
// separately. The path is only a label here; no file is written.
RunEntry entry_of(std::optional<double> created, std::optional<QString> iso, std::optional<double> duration,
                  std::optional<qint64> samples) {
    RunEntry e;
    e.path = QStringLiteral("/nowhere/x.json");
    e.meta.name = QStringLiteral("x");
    e.meta.created = created;
    e.meta.created_iso = std::move(iso);
    e.meta.duration_s = duration;
    e.meta.samples = samples;
    return e;
}

// Whether some pixel inside `rect` has the colour of a theme token (text is drawn with soft
// edges, so only the glyphs' solid middles match exactly).
bool colour_in(const QImage& image, const QRect& rect, const char* token) {
    // Both sides are masked to their lower 24 bits, so the alpha byte has no influence on the
    // comparison. At least three exact matches are needed, which keeps a stray blended pixel from
    // counting as text. The rect is used directly as pixel positions, and points outside the image
    // are skipped.
    const QRgb want = QColor(hex(token)).rgb();
    int hits = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (image.valid(x, y) && (image.pixel(x, y) & 0xFFFFFF) == (want & 0xFFFFFF)) ++hits;
    return hits >= 3;
}

// Reads the date and time as local time, as the panel's texts do, so the expected strings hold in
// whatever time zone the test runs.
double local_moment(int year, int month, int day, int hour, int minute) {
    return double(QDateTime(QDate(year, month, day), QTime(hour, minute)).toSecsSinceEpoch());
}

} // namespace

// Qt Test calls each private slot as a test, running init() before every function and every data
// row. A test usually stores runs with save(), builds a panel on folder_, drives it through its
// child widgets, and compares what the model, the signals and the folder then say. The helpers
// look rows up by path, because row numbers shift when runs are added, renamed or deleted.
class TestHistory : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Set anew by init(), so runs left behind by one test never show up in the list of another.
    QString folder_;
    int case_ = 0;

    // Stores a run through the store's own function and returns the path of its file. The created
    // value is in seconds since the epoch and decides the place in the list, so tests pass spaced
    // values such as 1000, 2000 and 3000 to fix the order.
    QString save(const QString& name, int rows, double created) {
        const auto r = rows_of(rows);
        return save_run(name, r, folder_, created);
    }
    // Looks the widget up by object name and type. A miss aborts the whole test program through
    // qFatal, so callers may use the result without a null check; renaming a widget in the panel
    // has to be followed here.
    template <class W> static W* child(HistoryPanel& p, const char* name) {
        W* w = p.findChild<W*>(QString::fromLatin1(name));
        if (!w) qFatal("no child %s", name);
        return w;
    }
    static QPushButton* button(HistoryPanel& p, const char* name) { return child<QPushButton>(p, name); }
    static QListView* list(HistoryPanel& p) { return child<QListView>(p, "runs"); }
    static int count(HistoryPanel& p) { return list(p)->model()->rowCount(); }
    static QModelIndex row(HistoryPanel& p, int r) { return list(p)->model()->index(r, 0); }
    static QVariant data(HistoryPanel& p, int r, int role) { return row(p, r).data(role); }
    static QString path_at(HistoryPanel& p, int r) { return data(p, r, RunListModel::PathRole).toString(); }
    // Makes the run's row current, as a click would. QFAIL returns only from this helper: the test
    // is marked as failed, but its next lines still run.
    static void select(HistoryPanel& p, const QString& path) {
        for (int r = 0; r < count(p); ++r)
            if (path_at(p, r) == path) return list(p)->setCurrentIndex(row(p, r));
        QFAIL("run not listed");
    }
    // Asks the view's selection model, not the panel. selected_path() can be right while the
    // highlighted row is a different one, so tests that move rows check both.
    static bool is_selected(HistoryPanel& p, const QString& path) {
        for (int r = 0; r < count(p); ++r)
            if (path_at(p, r) == path) return list(p)->selectionModel()->isSelected(row(p, r));
        return false;
    }
    // Paths of the rows drawn as the shown run.
    static QStringList marked(HistoryPanel& p) {
        QStringList out;
        for (int r = 0; r < count(p); ++r)
            if (data(p, r, RunListModel::ShownRole).toBool()) out << path_at(p, r);
        return out;
    }
    // The rows as the operator sees them (path, name, meta line), and the entries behind them.
    static QStringList rows(HistoryPanel& p) {
        QStringList out;
        for (int r = 0; r < count(p); ++r)
            out << path_at(p, r) + " | " + data(p, r, Qt::DisplayRole).toString() + " | " +
                       data(p, r, RunListModel::MetaRole).toString();
        // The stored fields follow the visible rows, so n runs give 2n strings. A row with fresh
        // text over an outdated entry, or the other way round, then makes the comparison fail as
        // well.
        for (const RunEntry& e : p.runs())
            out << QString::fromStdString(e.fields.dump());
        return out;
    }
    // The same from a listing of the folder from cold.
    QStringList full_listing(const QString& shown) const {
        QStringList out;
        // Reads the folder anew without using anything the panel holds. It is the reference:
        // however the panel got to its present list, it must equal this one, order included.
        const std::vector<RunEntry> entries = list_runs(folder_);
        for (const RunEntry& e : entries) {
            const QString meta = run_meta_text(e);
            // Has to build its strings exactly as rows() does, including the "angezeigt, " prefix
            // on the shown run and the "?" for a run without a name.
            out << e.path + " | " + e.meta.name.value_or("?") + " | " +
                       (e.path == shown ? "angezeigt, " + meta : meta);
        }
        for (const RunEntry& e : entries)
            out << QString::fromStdString(e.fields.dump());
        return out;
    }
    // Truncates and rewrites under the same name, so an existing file stays the same directory
    // entry with new contents. The file is closed when f goes out of scope, which puts the bytes
    // in place before the caller goes on.
    void write_file(const QString& name, const QByteArray& bytes) const {
        QFile f(QDir(folder_).filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), bytes.size());
    }
    // Goes the operator's way through the button and the name dialog. Callers pass paths taken
    // straight from panel.runs(), and the rename changes that list, so path is used only before
    // the click.
    void rename_in(HistoryPanel& panel, const QString& path, const QString& name) {
        select(panel, path);
        DialogAnswer<QInputDialog> a([&](QInputDialog* d) { type_text(d, name); });
        button(panel, "rename")->click();
        QVERIFY(a.answered() && !a.wrong());
    }

private slots:
    // Counts up first, so the first folder is "1". Qt Test calls this again for each data row,
    // which is why a test with eleven rows gets eleven separate folders.
    void init() {
        QVERIFY(dir_.isValid());
        // One folder per test function and data row.
        folder_ = QDir(dir_.path()).filePath(QString::number(++case_));
        QVERIFY(QDir().mkpath(folder_));
    }

    void meta_text_data() {
        QTest::addColumn<std::optional<double>>("created");
        QTest::addColumn<std::optional<QString>>("iso");
        QTest::addColumn<std::optional<double>>("duration");
        QTest::addColumn<std::optional<qint64>>("samples");
        QTest::addColumn<QString>("text");
        const auto none = std::optional<double>();
        const auto no_iso = std::optional<QString>();
        const auto no_n = std::optional<qint64>();
        const auto at = [](int y, int mo, int d, int h, int mi) {
            return std::optional(local_moment(y, mo, d, h, mi));
        };
        // The reference time in meta_text() is 2 September 2024, 20:00, so this run is from today.
        // Its 125.7 s are cut, not rounded: 125 s is 2 minutes and 5 seconds, hence "2:05 min".
        QTest::newRow("today") << at(2024, 9, 2, 18, 10) << no_iso << std::optional(125.7)
                               << std::optional<qint64>(257) << "Heute 18:10\n2:05 min, 257 Punkte";
        // Checks the singular "Punkt" for exactly one sample, and the plain seconds form used
        // below one minute.
        QTest::newRow("yesterday, one point") << at(2024, 9, 1, 9, 5) << no_iso << std::optional(42.4)
                                              << std::optional<qint64>(1) << "01.09. 09:05\n42 s, 1 Punkt";
        // Only 20 hours and 1 minute before the reference time, yet not "Heute": the calendar day
        // decides, not the hours elapsed.
        QTest::newRow("yesterday 23:59") << at(2024, 9, 1, 23, 59) << no_iso << std::optional(1.0)
                                         << std::optional<qint64>(2) << "01.09. 23:59\n1 s, 2 Punkte";
        // Day and month equal today's, so a comparison without the year would wrongly give
        // "Heute".
        QTest::newRow("same day a year ago") << at(2023, 9, 2, 18, 10) << no_iso << std::optional(1.0)
                                             << std::optional<qint64>(2) << "02.09. 18:10\n1 s, 2 Punkte";
        QTest::newRow("no created, iso as stored")
            << none << std::optional<QString>("2024-09-01 07:00:00") << std::optional(60.0)
            << std::optional<qint64>(0) << "2024-09-01 07:00:00\n1:00 min, 0 Punkte";
        // A created value of zero counts as not known, so the stored text is shown as it is, even
        // though it is no date.
        QTest::newRow("created zero")
            << std::optional(0.0) << std::optional<QString>("irgendwann") << std::optional(3.0)
            << std::optional<qint64>(5) << "irgendwann\n3 s, 5 Punkte";
        // The first line is empty but its line break stays, so the text keeps two lines. Missing
        // duration and sample count read as zero.
        QTest::newRow("nothing known") << none << no_iso << none << no_n << "\n0 s, 0 Punkte";
        // No calendar date can hold 1e300 seconds, so the text falls back to the stored string
        // just as it does without a created value.
        QTest::newRow("created beyond any calendar")
            << std::optional(1e300) << std::optional<QString>("kaputt") << std::optional(5.0) << no_n
            << "kaputt\n5 s, 0 Punkte";
        const auto today = at(2024, 9, 2, 8, 0);
        // Adds a row that differs only in its duration and names it after the number. The expected
        // text is decoded as UTF-8 and put into the fixed frame "Heute 08:00", newline, duration,
        // "3 Punkte".
        const auto d = [&](double s, const char* text) {
            QTest::addRow("%g s", s) << today << no_iso << std::optional(s) << std::optional<qint64>(3)
                                     << QString("Heute 08:00\n%1, 3 Punkte").arg(QString::fromUtf8(text));
        };
        // Below a minute, halves go to the even neighbour: 0.5 gives 0, 1.5 gives 2, and 2.5 gives
        // 2 again.
        d(0.5, "0 s");
        d(1.5, "2 s");
        d(2.5, "2 s");
        d(58.5, "58 s");
        d(59.4, "59 s");
        // The form is chosen by the unrounded value. 59.5 is below 60, so it stays in the seconds
        // form and rounds to "60 s"; "1:00 min" begins at exactly 60.0.
        d(59.5, "60 s");
        d(59.6, "60 s");
        d(60.0, "1:00 min");
        // From a minute on, fractions are cut, so 119.99 stays at 1:59 and does not become 2:00.
        d(119.99, "1:59 min");
        // Minutes are not carried into hours: 3725 s is 62 times 60 plus 5.
        d(3725.2, "62:05 min");
        // Rounding -0.4 gives a negative zero, which must not appear as "-0 s".
        d(-0.4, "0 s");
    }
    void meta_text() {
        QFETCH(std::optional<double>, created);
        QFETCH(std::optional<QString>, iso);
        QFETCH(std::optional<double>, duration);
        QFETCH(std::optional<qint64>, samples);
        QFETCH(QString, text);
        // A fixed "now" is passed in, so "Heute" does not depend on the day the test runs.
        const QDateTime now(QDate(2024, 9, 2), QTime(20, 0));
        QCOMPARE(run_meta_text(entry_of(created, iso, duration, samples), now), text);
    }

    void meta_text_of_absurd_durations() {
        const QDateTime now(QDate(2024, 9, 2), QTime(20, 0));
        // These values are far outside every integer type, so only the ending is checked, not the
        // digits. The positive one takes the minutes form, and the negative one, being below 60,
        // the seconds form.
        QVERIFY(run_meta_text(entry_of(std::nullopt, std::nullopt, 1e300, 1), now).endsWith(" min, 1 Punkt"));
        QVERIFY(run_meta_text(entry_of(std::nullopt, std::nullopt, -1e300, 1), now).endsWith(" s, 1 Punkt"));
    }

    void rows_tell_the_whole_story_in_their_colours() {
        // Two hundred of the widest letters would stretch the column to many times the panel's
        // width if the size hint followed the name. This run is the older one, so it is listed
        // second, at row 1.
        const QString long_name(200, QLatin1Char('W'));
        save(long_name, 3, 1000.0);
        const QString shown = save("Lauf", 257, 2000.0);
        HistoryPanel panel(folder_);
        panel.set_shown(shown);
        QCOMPARE(path_at(panel, 0), shown);
        QString meta = run_meta_text(panel.runs().at(0));
        QCOMPARE(data(panel, 0, RunListModel::MetaRole).toString(), "angezeigt, " + meta);
        // The tooltip puts the two meta lines on one line, joined by a comma, and leaves out the
        // "angezeigt, " prefix although the row is the shown one.
        QCOMPARE(data(panel, 0, Qt::ToolTipRole).toString(), "Lauf\n" + meta.replace('\n', ", "));
        QCOMPARE(data(panel, 1, Qt::DisplayRole).toString(), long_name);
        QCOMPARE(data(panel, 1, RunListModel::MetaRole).toString(), run_meta_text(panel.runs().at(1)));
        QVERIFY(!data(panel, 1, RunListModel::ShownRole).toBool());

        // The long name asks for no width: the column is not widened by it.
        QStyleOptionViewItem option;
        option.initFrom(list(panel));
        QVERIFY(list(panel)->itemDelegate()->sizeHint(option, row(panel, 1)).width() < 100);

        // Painted as the operator sees it: the shown run all in the accent colour, the other
        // one with its name in the text colour over its muted meta text.
        panel.setStyleSheet(QSS());
        panel.resize(260, 400);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // The viewport is grabbed, not the whole list, because visualRect() gives viewport
        // coordinates; the row rects can then be used on the image without an offset.
        const QImage image = list(panel)->viewport()->grab().toImage();
        const QRect shown_row = list(panel)->visualRect(row(panel, 0));
        const QRect other_row = list(panel)->visualRect(row(panel, 1));
        QVERIFY(shown_row.height() > 30 && shown_row.height() == other_row.height());
        QVERIFY(colour_in(image, shown_row, "accent"));
        // The checks for absent colours matter as much as those for present ones: a row with only
        // its name in the accent colour would still pass the check above.
        QVERIFY(!colour_in(image, shown_row, "text") && !colour_in(image, shown_row, "muted"));
        QVERIFY(colour_in(image, other_row, "text") && colour_in(image, other_row, "muted"));
        QVERIFY(!colour_in(image, other_row, "accent"));
    }

    void empty_folder() {
        HistoryPanel panel(folder_);
        QCOMPARE(panel.findChild<QLabel*>("hint")->text(),
                 QStringLiteral("Noch keine Testreihen — ● Aufnahme startet die erste."));
        QCOMPARE(panel.findChild<QLabel*>("hint")->toolTip(), "Ablage: " + QDir::toNativeSeparators(folder_));
        for (const char* b : {"view", "rename", "export", "delete"})
            QVERIFY(!button(panel, b)->isEnabled());
        // The spy must be in place before the click, since it records only signals emitted after
        // it was created.
        QSignalSpy notices(&panel, &HistoryPanel::notice);
        button(panel, "view")->click(); // disabled: nothing happens
        QCOMPARE(notices.size(), 0);
        QVERIFY(panel.selected_path().isEmpty());
    }

    void missing_folder_lists_nothing() {
        // The folder is named but not created, so this covers a path that does not exist, as
        // opposed to the empty folder above.
        HistoryPanel panel(QDir(folder_).filePath("gibt-es-nicht"));
        QVERIFY(panel.runs().empty());
        QCOMPARE(count(panel), 0);
    }

    void reload_lists_newest_first_and_selects() {
        const QString a = save("Alpha", 3, 1000.0);
        const QString b = save("Beta", 1, 2000.0);
        const QString c = save("Gamma", 2, 3000.0);
        HistoryPanel panel(folder_);
        QCOMPARE(count(panel), 3);
        QCOMPARE(panel.findChild<QLabel*>("hint")->text(), QStringLiteral("3 Testreihen"));
        QCOMPARE(path_at(panel, 0), c);
        QCOMPARE(data(panel, 0, Qt::DisplayRole).toString(), QStringLiteral("Gamma"));
        QCOMPARE(data(panel, 2, Qt::DisplayRole).toString(), QStringLiteral("Alpha"));
        QVERIFY(panel.selected_path().isEmpty());

        // Created times of 3000, 2000 and 1000 put Gamma, Beta and Alpha in rows 0 to 2, so
        // selecting Beta must make row 1 current.
        panel.reload(b);
        QCOMPARE(panel.selected_path(), b);
        QCOMPARE(list(panel)->currentIndex().row(), 1);
        QCOMPARE(panel.name_of(b), QStringLiteral("Beta"));
        QCOMPARE(panel.name_of(QStringLiteral("/not/listed.json")), QString());

        // Beta is still selected at this point. Asking for a path that is not in the list must
        // clear the selection, not leave the old one standing.
        panel.reload(QDir(folder_).filePath("not-listed.json"));
        QVERIFY(panel.selected_path().isEmpty());
        panel.reload();
        QVERIFY(panel.selected_path().isEmpty());
        QVERIFY(!button(panel, "rename")->isEnabled());
        Q_UNUSED(a);
    }

    void list_follows_the_folder_data() {
        QTest::addColumn<QStringList>("ops");
        const QStringList all{"save",         "rename-same",    "rename-other",   "delete",
                              "outside-save", "outside-rename", "outside-delete", "outside-edit",
                              "unreadable",   "half-copy",      "foreign"};
        for (const QString& op : all)
            QTest::newRow(qPrintable(op)) << QStringList{op};
        // Each operation first has a row of its own, so a failure points at it directly. This last
        // row runs them all on one panel, where each starts from the list the earlier ones left
        // behind.
        QTest::newRow("all in a row") << all;
    }
    void list_follows_the_folder() {
        QFETCH(QStringList, ops);
        const QString a = save("Lauf A", 3, 1000.0);
        const QString b = save("Lauf B", 4, 2000.0);
        // The "%1" must come through literally; a name fed into a format string that is filled in
        // afterwards would have it replaced.
        save("Prüfung %1", 5, 3000.0);
        save("Lauf D", 6, 2000.0); // the same moment as Lauf B: ordered by file name
        HistoryPanel panel(folder_);
        panel.set_shown(b);
        QCOMPARE(rows(panel), full_listing(panel.shown_path()));
        // Starts above all stored times and grows by 100 before each use, so every new run is the
        // newest and no two of them tie.
        double moment = 4000.0;
        // Another program (a second window, a runner) stores its runs the store's way.
        const auto outside_save = [&](const QString& name) {
            const auto r = rows_of(3);
            // Goes straight to the store without telling the panel, which can therefore learn of
            // the run only by looking at the folder.
            return save_run(name, r, folder_, moment += 100.0);
        };
        for (const QString& op : ops) {
            const int before = count(panel);
            if (op == "save") {
                // What the main window does after a recording: store, then reload selecting it.
                const QString path = save("Neu ü", 3, moment += 100.0);
                panel.reload(path);
                QCOMPARE(panel.selected_path(), path);
            } else if (op == "rename-same") {
                rename_in(panel, panel.runs().back().path, panel.name_of(panel.runs().back().path) + " ✓");
            } else if (op == "rename-other") {
                rename_in(panel, panel.runs().front().path, "Kennlinie %1 ü.x");
            } else if (op == "delete") {
                // Takes the second row, so that a run is left on either side of the gap. At least
                // two runs must be listed here.
                select(panel, panel.runs().at(1).path);
                DialogAnswer<QMessageBox> answer([](QMessageBox* box) { click_button(box, "Löschen"); });
                button(panel, "delete")->click();
                QVERIFY(answer.answered() && !answer.wrong());
                QCOMPARE(count(panel), before - 1);
            } else if (op == "outside-save") {
                outside_save("Von nebenan");
            } else if (op == "outside-rename") {
                rename_run(panel.runs().back().path, "Nebenan umbenannt");
            } else if (op == "outside-delete") {
                QVERIFY(QFile::remove(panel.runs().front().path));
            } else if (op == "outside-edit") {
                // Rewritten in place (same file, no folder event): seen at the next reload.
                write_file(QFileInfo(panel.runs().front().path).fileName(),
                           R"({"meta": {"name": "Von Hand", "created": 1500.5, "samples": 12}, "rows": []})");
                panel.reload();
            } else if (op == "unreadable") {
                // One file is JSON broken off in the middle, the other is complete JSON but an
                // array where an object is needed. Neither may disturb the rows already listed.
                write_file("kaputt.json", R"({"meta": {"name": "kaputt", )");
                write_file("liste.json", "[1, 2]");
            } else if (op == "half-copy") {
                // A copy by hand: the file appears half written (the panel sees it then, with
                // another program's run), and is completed in place later.
                write_file("kopie.json", R"({"meta": {"name": "Kopie", "created": 2500.0, )");
                const QString other = outside_save("Zur selben Zeit");
                // Seeing the other run proves that the panel has looked at the folder while the
                // copy was still incomplete. Completing it sooner could let the panel meet only
                // the finished file, and the case would not be exercised.
                QTRY_VERIFY_WITH_TIMEOUT(panel.name_of(other) == "Zur selben Zeit", 10000);
                write_file("kopie.json", R"({"meta": {"name": "Kopie", "created": 2500.0, "samples": 3}})");
            } else if (op == "foreign") {
                // Here created is text where a number is expected. The test does not decide how
                // such a run is listed; it only asks that the panel agrees with a fresh listing.
                write_file("fremd.json", R"({"meta": {"name": "Fremd", "created": "gestern"}, "x": 1})");
            }
            // What the panel did itself is in the list at once; what others did within a while.
            if (op == "save" || op.startsWith("rename") || op == "delete" || op == "outside-edit")
                QCOMPARE(rows(panel), full_listing(panel.shown_path()));
            else
                QTRY_COMPARE_WITH_TIMEOUT(rows(panel), full_listing(panel.shown_path()), 10000);
        }
        // The shown run may have been deleted on the way, and then no path is shown. Otherwise
        // exactly one row must carry the mark, and it must be the right one.
        QVERIFY(panel.shown_path().isEmpty() || marked(panel) == QStringList{panel.shown_path()});
        Q_UNUSED(a);
    }

    void a_stored_run_brings_one_look_at_the_folder() {
        save("Lauf A", 3, 1000.0);
        HistoryPanel panel(folder_);
        const RunListing& listing = static_cast<RunListModel*>(list(panel)->model())->listing();
        // Opening the panel has already looked at the folder, so the count is taken as a
        // difference from here.
        const qint64 start = listing.folder_looks();
        // The main window stores a recording and reloads selecting it. The store's write is
        // reported by the folder's watch, so one look at the folder follows; while the new
        // file is young it alone is looked at again, never the thousands of others.
        const QString path = save("Aufnahme", 3, 2000.0);
        panel.reload(path);
        QTRY_VERIFY_WITH_TIMEOUT(listing.folder_looks() > start, 10000);
        // Waits until no file counts as young any more. Looks at the folder made while the new
        // file was still being watched are then included in the number checked below.
        QTRY_VERIFY_WITH_TIMEOUT(!listing.has_young_files(QDateTime::currentMSecsSinceEpoch(), 2500), 10000);
        QCOMPARE(panel.selected_path(), path);
        QVERIFY2(listing.folder_looks() - start <= 2,
                 qPrintable(QString::number(listing.folder_looks() - start)));
        QCOMPARE(rows(panel), full_listing(QString()));
    }

    void shown_mark_and_selection_survive_save_and_rename() {
        const QString a = save("Lauf A", 3, 1000.0);
        const QString b = save("Lauf B", 3, 2000.0);
        save("Lauf C", 3, 3000.0);
        HistoryPanel panel(folder_);
        panel.set_shown(a);
        // set_shown() also makes its run current, so this selection has to come after it. The mark
        // and the selection now sit on different rows and can be followed separately.
        select(panel, b);

        // Another window stores a newer run: rows move down, the mark and the selection stay.
        const auto r = rows_of(3);
        save_run("Nebenan", r, folder_, 4000.0);
        // No reload is called here; the fourth row can only come from the panel noticing the
        // change in the folder, which takes a moment.
        QTRY_COMPARE_WITH_TIMEOUT(count(panel), 4, 10000);
        QCOMPARE(panel.selected_path(), b);
        QVERIFY(is_selected(panel, b));
        QCOMPARE(marked(panel), QStringList{a});

        // The main window stores a recording: the new run is selected, the mark stays.
        const QString e = save("Aufnahme", 3, 5000.0);
        panel.reload(e);
        QCOMPARE(panel.selected_path(), e);
        QVERIFY(is_selected(panel, e));
        QCOMPARE(marked(panel), QStringList{a});

        // Renaming the selected run keeps it selected under its new path; the mark stays.
        rename_in(panel, b, "Lauf B neu");
        // A rename gives the run a new file and so a new path. The panel's selection is how the
        // test learns that path, and the next check makes sure it did change.
        const QString new_b = panel.selected_path();
        QVERIFY(new_b != b && panel.name_of(new_b) == "Lauf B neu");
        QVERIFY(is_selected(panel, new_b));
        QCOMPARE(marked(panel), QStringList{a});

        // Renaming the shown run moves the mark with it.
        rename_in(panel, a, "Lauf A neu");
        const QString new_a = panel.selected_path();
        QVERIFY(new_a != a);
        QCOMPARE(panel.shown_path(), new_a);
        QCOMPARE(marked(panel), QStringList{new_a});
        QVERIFY(is_selected(panel, new_a));
        QCOMPARE(rows(panel), full_listing(new_a));
    }

    void one_run_hint() {
        save("Einzeln", 2, 1000.0);
        HistoryPanel panel(folder_);
        QCOMPARE(panel.findChild<QLabel*>("hint")->text(), QStringLiteral("1 Testreihe"));
    }

    void damaged_files_are_skipped_silently() {
        const QString good = save("Gut", 4, 1000.0);
        for (const auto& [name, bytes] :
             std::vector<std::pair<const char*, QByteArray>>{{"kaputt.json", "{\"meta\": {\"name\": \"x\""},
                                                             {"liste.json", "[1, 2, 3]"},
                                                             {"meta-text.json", "{\"meta\": \"nein\"}"},
                                                             {"leer.json", ""},
                                                             {"halb.json.tmp", "{\"meta\": {}}"}}) {
            QFile f(QDir(folder_).filePath(QString::fromLatin1(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The last of these files is skipped for its name: it ends in ".tmp", not ".json".
            // Each file is closed at the end of its loop pass, so its bytes are on disk before the
            // panel lists the folder.
            f.write(bytes);
        }
        HistoryPanel panel(folder_);
        QSignalSpy notices(&panel, &HistoryPanel::notice);
        // The spy can only be attached once the panel exists, so the listing is repeated to catch
        // a notice it might raise.
        panel.reload();
        QCOMPARE(notices.size(), 0);
        QCOMPARE(count(panel), 1);
        QCOMPARE(path_at(panel, 0), good);
    }

    void buttons_follow_selection_and_connection_data() {
        QTest::addColumn<bool>("live");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("view");
        QTest::addColumn<bool>("others");
        // Viewing needs a selection and no live connection; the other three buttons need only a
        // selection. The four rows cover every combination of the two flags.
        QTest::newRow("offline, selection") << false << true << true << true;
        QTest::newRow("offline, none") << false << false << false << false;
        QTest::newRow("live, selection") << true << true << false << true;
        QTest::newRow("live, none") << true << false << false << false;
    }
    void buttons_follow_selection_and_connection() {
        QFETCH(bool, live);
        QFETCH(bool, selected);
        QFETCH(bool, view);
        QFETCH(bool, others);
        const QString path = save("Lauf", 3, 1000.0);
        HistoryPanel panel(folder_);
        panel.set_live(live);
        if (selected) list(panel)->setCurrentIndex(row(panel, 0));
        QCOMPARE(panel.selected_path(), selected ? path : QString());
        QCOMPARE(button(panel, "view")->isEnabled(), view);
        QCOMPARE(button(panel, "view")->toolTip(),
                 live ? QStringLiteral("Erst trennen — sonst überschreibt die Messung die Ansicht")
                      : QStringLiteral("Testreihe in die Plots laden"));
        for (const char* b : {"rename", "export", "delete"})
            QCOMPARE(button(panel, b)->isEnabled(), others);
        // The live flag can change under a standing selection.
        panel.set_live(!live);
        // The connection is now the opposite of live, so viewing is allowed exactly when live was
        // true. In the row "live, selection" the button goes from disabled to enabled without the
        // selection being touched.
        QCOMPARE(button(panel, "view")->isEnabled(), selected && live);
    }

    void record_button_states() {
        for (int i = 0; i < 5; ++i)
            save(QStringLiteral("Lauf %1").arg(i), 2, 1000.0 + i);
        HistoryPanel panel(folder_);
        QCOMPARE(panel.findChild<QLabel*>("hint")->text(), QStringLiteral("5 Testreihen"));
        QPushButton* rec = button(panel, "record");
        QSignalSpy started(&panel, &HistoryPanel::recording_started);
        QSignalSpy stopped(&panel, &HistoryPanel::recording_stopped);

        // naming, cancelled: back to idle, nothing emitted
        QString proposal, title, label;
        {
            // The block ends this answer's life, and its timer with it, before the next dialog
            // opens. Otherwise the old timer would keep polling and in time close a dialog meant
            // for the next answer.
            DialogAnswer<QInputDialog> answer([&](QInputDialog* d) {
                proposal = d->textValue();
                title = d->windowTitle();
                label = d->labelText();
                // A failing QVERIFY returns only from this lambda, before the reject below. The
                // dialog is then closed by the polling after about 2 s, so even this failure
                // cannot hang the test.
                QVERIFY(rec->isChecked()); // stays checked while the name is asked
                d->reject();
            });
            rec->click();
            QVERIFY(answer.answered() && !answer.wrong());
        }
        // Five runs are stored, named Lauf 0 to Lauf 4, so the proposed number is the count plus
        // one and is not taken from the names.
        QCOMPARE(proposal, QStringLiteral("Testreihe 6"));
        QCOMPARE(title, QStringLiteral("Aufnahme starten"));
        QCOMPARE(label, QStringLiteral("Name der Testreihe:"));
        QVERIFY(!rec->isChecked());
        QCOMPARE(rec->text(), QStringLiteral("● Aufnahme"));
        QCOMPARE(started.size() + stopped.size(), 0);

        // only blanks: back to idle, nothing emitted
        {
            // Blanks are confirmed with OK, not cancelled, and must still end like a cancel
            // because nothing is left after trimming.
            DialogAnswer<QInputDialog> answer([](QInputDialog* d) { type_text(d, "   "); });
            rec->click();
            QVERIFY(answer.answered() && !answer.wrong());
        }
        QVERIFY(!rec->isChecked());
        QCOMPARE(rec->property("accent").toBool(), false);
        QCOMPARE(started.size() + stopped.size(), 0);

        // a name: recording
        {
            DialogAnswer<QInputDialog> answer([](QInputDialog* d) { type_text(d, "  Prüfung 3 A  "); });
            rec->click();
            QVERIFY(answer.answered() && !answer.wrong());
        }
        QVERIFY(rec->isChecked());
        QCOMPARE(rec->property("accent").toBool(), true);
        QCOMPARE(rec->text(), QStringLiteral("■ Stopp   0:00, 0 Punkte"));
        QCOMPARE(started.size(), 1);
        QCOMPARE(started.at(0).at(0).toString(), QStringLiteral("Prüfung 3 A"));
        // 125 seconds are 2 minutes and 5 seconds, and the seconds keep two digits: "2:05".
        panel.tick(125, 300);
        QCOMPARE(rec->text(), QStringLiteral("■ Stopp   2:05, 300 Punkte"));

        // stopped by the operator: idle again, one recording_stopped
        rec->click();
        QCOMPARE(stopped.size(), 1);
        QVERIFY(!rec->isChecked());
        QCOMPARE(rec->text(), QStringLiteral("● Aufnahme"));
        QCOMPARE(rec->property("accent").toBool(), false);

        // finish_recording from outside emits nothing
        {
            DialogAnswer<QInputDialog> answer([](QInputDialog* d) { type_text(d, "Noch eine"); });
            rec->click();
            QVERIFY(answer.answered() && !answer.wrong());
        }
        // The spy's count for stopped stays at 1 afterwards. Whoever ends a recording through this
        // call already knows it is over and gets no signal back.
        panel.finish_recording();
        QVERIFY(!rec->isChecked());
        QCOMPARE(rec->text(), QStringLiteral("● Aufnahme"));
        QCOMPARE(started.size(), 2);
        QCOMPARE(stopped.size(), 1);
    }

    void viewing() {
        const QString path = save("Lauf", 3, 1000.0);
        HistoryPanel panel(folder_);
        QSignalSpy loads(&panel, &HistoryPanel::load_requested);
        QSignalSpy notices(&panel, &HistoryPanel::notice);

        list(panel)->setCurrentIndex(row(panel, 0));
        panel.set_live(true);
        // a double-click while connected is refused with a warning
        emit list(panel)->doubleClicked(row(panel, 0));
        QCOMPARE(loads.size(), 0);
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("warn"));
        QCOMPARE(notices.at(0).at(1).toString(),
                 QStringLiteral("Erst die Verbindung trennen, dann eine Testreihe laden."));

        panel.set_live(false);
        button(panel, "view")->click();
        QCOMPARE(loads.size(), 1);
        // The panel only asks for the load. The mark appears once set_shown() is called, so
        // nothing is shown as loaded before that answer.
        QCOMPARE(loads.at(0).at(0).toString(), path);

        // the main window answers with set_shown: the entry is marked and current
        panel.reload();
        panel.set_shown(path);
        QCOMPARE(panel.shown_path(), path);
        QCOMPARE(panel.selected_path(), path);
        QVERIFY(data(panel, 0, RunListModel::ShownRole).toBool());
        QVERIFY(data(panel, 0, RunListModel::MetaRole).toString().startsWith("angezeigt, "));
        // An empty path takes away the mark and the selection together.
        panel.set_shown(QString());
        QVERIFY(!data(panel, 0, RunListModel::ShownRole).toBool());
        QVERIFY(panel.selected_path().isEmpty());

        // a double-click with no current row
        list(panel)->setCurrentIndex(QModelIndex());
        emit list(panel)->doubleClicked(row(panel, 0));
        // The signal names row 0, but the panel goes by the current row, and there is none, so it
        // refuses with a notice.
        QCOMPARE(notices.last().at(1).toString(), QStringLiteral("Keine Testreihe gewählt."));
    }

    void rename_emits_old_and_new_path() {
        const QString path = save("Testreihe 1", 3, 1000.0);
        save("Andere", 3, 2000.0);
        HistoryPanel panel(folder_);
        // Also makes this run current, so the rename below needs no separate selection.
        panel.set_shown(path);
        QSignalSpy renamed(&panel, &HistoryPanel::renamed);
        QSignalSpy notices(&panel, &HistoryPanel::notice);
        QString prefill, title;
        {
            DialogAnswer<QInputDialog> answer([&](QInputDialog* d) {
                prefill = d->textValue();
                title = d->windowTitle();
                type_text(d, "  Kennlinie 7 ");
            });
            button(panel, "rename")->click();
            QVERIFY(answer.answered() && !answer.wrong());
        }
        QCOMPARE(prefill, QStringLiteral("Testreihe 1"));
        QCOMPARE(title, QStringLiteral("Umbenennen"));
        QCOMPARE(renamed.size(), 1);
        const QString new_path = renamed.at(0).at(1).toString();
        QCOMPARE(renamed.at(0).at(0).toString(), path);
        QVERIFY(new_path != path);
        // The file name is formed from the trimmed new name with its blanks turned into hyphens;
        // only this beginning is checked, not what follows it.
        QVERIFY(QFileInfo(new_path).fileName().startsWith("Kennlinie-7-"));
        QVERIFY(!QFile::exists(path));
        QVERIFY(QFile::exists(new_path));
        // the shown run stays shown under its new path, and is selected
        QCOMPARE(panel.shown_path(), new_path);
        QCOMPARE(panel.selected_path(), new_path);
        QCOMPARE(panel.name_of(new_path), QStringLiteral("Kennlinie 7"));
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("info"));
        QCOMPARE(notices.at(0).at(1).toString(), QStringLiteral("Umbenannt: Testreihe 1 → Kennlinie 7"));
    }

    void rename_that_changes_nothing_does_nothing_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("cancel");
        QTest::newRow("same name") << "Lauf A" << false;
        QTest::newRow("same name after trimming") << "  Lauf A " << false;
        QTest::newRow("empty") << "   " << false;
        QTest::newRow("cancelled") << "Neu" << true;
    }
    void rename_that_changes_nothing_does_nothing() {
        QFETCH(QString, answer);
        QFETCH(bool, cancel);
        const QString path = save("Lauf A", 3, 1000.0);
        HistoryPanel panel(folder_);
        panel.reload(path);
        QSignalSpy renamed(&panel, &HistoryPanel::renamed);
        QSignalSpy notices(&panel, &HistoryPanel::notice);
        {
            DialogAnswer<QInputDialog> a([&](QInputDialog* d) {
                // In the cancelled row the new name is never typed; what counts is that rejecting
                // the dialog leaves the run alone.
                if (cancel)
                    d->reject();
                else
                    type_text(d, answer);
            });
            button(panel, "rename")->click();
            QVERIFY(a.answered() && !a.wrong());
        }
        // Neither signal may fire: a listener would otherwise treat an unchanged run as moved, and
        // the operator would read of a rename that never took place.
        QCOMPARE(renamed.size() + notices.size(), 0);
        QVERIFY(QFile::exists(path));
    }

    void rename_failure_is_a_notice() {
        const QString path = save("Lauf", 3, 1000.0);
        HistoryPanel panel(folder_);
        panel.reload(path);
        // Removed after the reload, so the run is still selected in the panel while its file no
        // longer exists.
        QVERIFY(QFile::remove(path)); // gone behind the panel's back
        QSignalSpy renamed(&panel, &HistoryPanel::renamed);
        QSignalSpy notices(&panel, &HistoryPanel::notice);
        {
            DialogAnswer<QInputDialog> a([](QInputDialog* d) { type_text(d, "Neu"); });
            button(panel, "rename")->click();
            QVERIFY(a.answered() && !a.wrong());
        }
        QCOMPARE(renamed.size(), 0);
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("warn"));
        QVERIFY(notices.at(0).at(1).toString().startsWith("Umbenennen fehlgeschlagen: "));
        // Checked without waiting, so the failed rename itself must have brought the list up to
        // date by the time the click returns.
        QCOMPARE(count(panel), 0); // the list follows the folder
    }

    void delete_asks_and_removes() {
        const QString keep = save("Bleibt", 3, 1000.0);
        const QString gone = save("Weg", 3, 2000.0);
        HistoryPanel panel(folder_);
        // The run to be deleted is also the shown one, so the test can see that deleting clears
        // the mark as well as the selection.
        panel.set_shown(gone);

        QString question, title;
        {
            DialogAnswer<QMessageBox> a([&](QMessageBox* box) {
                question = box->text();
                title = box->windowTitle();
                // The first round cancels and must leave both file and row in place; the second
                // round then confirms on the same selection.
                click_button(box, QStringLiteral("Abbrechen"));
            });
            button(panel, "delete")->click();
            QVERIFY(a.answered() && !a.wrong());
        }
        QCOMPARE(title, QStringLiteral("Löschen"));
        QCOMPARE(question, QStringLiteral("Testreihe „Weg“ endgültig löschen?"));
        QVERIFY(QFile::exists(gone));
        QCOMPARE(count(panel), 2);

        {
            DialogAnswer<QMessageBox> a(
                [](QMessageBox* box) { click_button(box, QStringLiteral("Löschen")); });
            button(panel, "delete")->click();
            QVERIFY(a.answered() && !a.wrong());
        }
        QVERIFY(!QFile::exists(gone));
        QVERIFY(QFile::exists(keep));
        QCOMPARE(count(panel), 1);
        QVERIFY(panel.shown_path().isEmpty());
        QVERIFY(panel.selected_path().isEmpty());
        QCOMPARE(panel.findChild<QLabel*>("hint")->text(), QStringLiteral("1 Testreihe"));
    }

    void export_writes_the_file_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("written");
        // With no extension typed, the chosen filter decides the format and its extension is
        // added.
        QTest::newRow("no extension, CSV filter") << "tabelle"
                                                  << "CSV (*.csv)"
                                                  << "tabelle.csv";
        QTest::newRow("no extension, workbook filter") << "tabelle"
                                                       << "Excel-Arbeitsmappe (*.xlsx)"
                                                       << "tabelle.xlsx";
        // A typed extension wins over the filter, whatever its case, and the name is written
        // exactly as typed.
        QTest::newRow("upper-case extension kept") << "TABELLE.XLSX"
                                                   << "CSV (*.csv)"
                                                   << "TABELLE.XLSX";
    }
    void export_writes_the_file() {
        QFETCH(QString, typed);
        QFETCH(QString, filter);
        QFETCH(QString, written);
        const QString path = save("Prüfung 3 A", 12, 1000.0);
        HistoryPanel panel(folder_);
        panel.reload(path);
        QSignalSpy notices(&panel, &HistoryPanel::notice);
        // The exports go to a folder of their own, so they do not land among the stored runs.
        const QString out = QDir(folder_).filePath("out");
        QVERIFY(QDir().mkpath(out));
        QString proposal, title;
        {
            DialogAnswer<QFileDialog> a([&](QFileDialog* d) {
                title = d->windowTitle();
                proposal = QFileInfo(d->selectedFiles().value(0)).fileName();
                // The filter must be chosen before the path is typed, because type_path() also
                // confirms the dialog.
                d->selectNameFilter(filter);
                type_path(d, QDir(out).filePath(typed));
            });
            button(panel, "export")->click();
            QVERIFY(a.answered() && !a.wrong());
        }
        QCOMPARE(title, QStringLiteral("Testreihe als Tabelle speichern"));
        // Both the ü and the blanks of "Prüfung 3 A" become hyphens, and the workbook format is
        // proposed first.
        QCOMPARE(proposal, QStringLiteral("Pr-fung-3-A.xlsx"));
        const QString dest = QDir(out).filePath(written);
        QVERIFY2(QFileInfo(dest).size() > 0, qPrintable(notices.value(0).value(1).toString()));
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("info"));
        QCOMPARE(notices.at(0).at(1).toString(), "Gespeichert: " + dest);
        if (written.endsWith(".csv")) {
            QFile f(dest);
            QVERIFY(f.open(QIODevice::ReadOnly));
            // Twelve rows were stored and the table has one more line than that, each ending in CR
            // LF: 12 + 1 = 13.
            QCOMPARE(f.readAll().count("\r\n"), 13);
        }
    }

    void export_failure_is_a_notice() {
        const QString path = save("Lauf", 3, 1000.0);
        HistoryPanel panel(folder_);
        panel.reload(path);
        QVERIFY(QFile::remove(path)); // gone behind the panel's back
        QSignalSpy notices(&panel, &HistoryPanel::notice);
        {
            DialogAnswer<QFileDialog> a(
                [&](QFileDialog* d) { type_path(d, QDir(folder_).filePath("tabelle.csv")); });
            button(panel, "export")->click();
            QVERIFY(a.answered() && !a.wrong());
        }
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("warn"));
        QVERIFY(notices.at(0).at(1).toString().startsWith("Speichern fehlgeschlagen: "));
        // A failed export must not leave an empty or partial table behind that could be taken for
        // a good one.
        QVERIFY(!QFile::exists(QDir(folder_).filePath("tabelle.csv")));
    }

    // The panel as the operator sees it while recording, at its narrowest: the record button's
    // longest counter and every other text show whole.
    void recording_panel_shows_whole() {
        save("Testreihe 1", 257, QDateTime::currentDateTime().addSecs(-3600).toSecsSinceEpoch());
        save("Kennlinie mit einem sehr langen Namen, der abgeschnitten wird", 1,
             QDateTime::currentDateTime().addDays(-1).toSecsSinceEpoch());
        const QString shown =
            save("Sprungantwort 2 A", 90, QDateTime::currentDateTime().addDays(-3).toSecsSinceEpoch());
        save("Prüfung 3 A", 1300, QDateTime::currentDateTime().addDays(-40).toSecsSinceEpoch());
        HistoryPanel panel(folder_);
        // Set before anything is measured, because the style's fonts and paddings change how much
        // room the texts need.
        panel.setStyleSheet(QSS());
        panel.set_shown(shown);
        panel.reload(panel.runs().front().path);
        {
            DialogAnswer<QInputDialog> a([](QInputDialog* d) { type_text(d, "Testreihe 5"); });
            panel.findChild<QPushButton*>("record")->click();
        }
        panel.tick(125, 300);
        panel.set_live(true);
        // 86399 s is 1439 minutes and 59 seconds, as the counter has no hours. 86400 times 25 less
        // 25 is 2159975 points. Together they give the longest counter text the button is checked
        // with.
        panel.tick(24 * 3600 - 1, 24 * 3600 * 25 - 25); // a day at 25 Hz
        panel.show();
        panel.resize(panel.minimumSizeHint().width(), 560);
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // Lets pending layout and resize events run first; otherwise the texts would be measured
        // against the widths from before the resize.
        QCoreApplication::processEvents();
        QCOMPARE(panel.findChild<QPushButton*>("record")->text(),
                 QStringLiteral("■ Stopp   1439:59, 2159975 Punkte"));
        // The run rows belong to the list and are checked with it; here the panel's own texts.
        panel.findChild<QListView*>("runs")->hide();
        const QStringList cut = testing::cut_texts(&panel);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join('\n')));
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestHistory)
#include "test_history.moc"
