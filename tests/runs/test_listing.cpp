// The listing that keeps what it has read, on real files in a temporary folder: after every
// change it must hold exactly what a listing from cold holds, and read only what changed.

#include "runs/listing.h"
#include "runs/runs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kelvra;

namespace {

std::vector<PhysRow> rows_of(int n) {
    std::vector<PhysRow> rows;
    for (int i = 0; i < n; ++i)
        rows.push_back(PhysRow{0.1 * i, 1.5, 1.5, 2.0, 2.8, 4.0, 3.0, 2.0, 0.0});
    return rows;
}

// What a listing shows of each entry, one text per entry, in order.
QStringList shape(const std::vector<RunEntry>& entries) {
    QStringList out;
    for (const RunEntry& e : entries)
        out << e.path + QLatin1Char(' ') + QString::fromStdString(e.fields.dump());
    return out;
}

void write_all(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Mirrors the listing's paths from the observer's calls alone, as a view's model would.
class Mirror : public RunListing::Observer {
public:
    explicit Mirror(const RunListing& listing) : listing_(listing) {}
    QStringList paths;
    int resets = 0;
    int steps = 0;

    void begin_reset() override { ++resets; }
    void end_reset() override {
        paths.clear();
        for (const RunEntry& e : listing_.entries())
            paths << e.path;
    }
    void begin_insert(int row) override { row_ = row; }
    void end_insert() override {
        ++steps;
        paths.insert(row_, listing_.entries()[std::size_t(row_)].path);
    }
    void begin_remove(int row) override {
        // Before the removal the row still holds the entry that goes.
        QCOMPARE(paths.value(row), listing_.entries()[std::size_t(row)].path);
        row_ = row;
    }
    void end_remove() override {
        ++steps;
        paths.removeAt(row_);
    }

private:
    const RunListing& listing_;
    int row_ = -1;
};

QStringList paths_of(const std::vector<RunEntry>& entries) {
    QStringList out;
    for (const RunEntry& e : entries)
        out << e.path;
    return out;
}

} // namespace

class TestListing : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString folder_;
    int case_ = 0;

    QString save(const QString& name, double created, int rows = 3) {
        const auto r = rows_of(rows);
        return save_run(name, r, folder_, created);
    }

private slots:
    void init() {
        QVERIFY(dir_.isValid());
        folder_ = QDir(dir_.path()).filePath(QString::number(++case_));
        QVERIFY(QDir().mkpath(folder_));
    }

    void reads_only_what_changed() {
        const QString a = save("Alpha", 1000.0);
        save("Beta", 2000.0);
        const QString c = save("Gamma", 3000.0);
        write_all(QDir(folder_).filePath("kaputt.json"), "{\"meta\": {\"name\": ");
        RunListing listing(folder_);
        QVERIFY(listing.refresh());
        QCOMPARE(listing.files_read(), 4);
        QCOMPARE(shape(listing.entries()), shape(list_runs(folder_)));

        // Nothing changed: nothing read, not even the unreadable file.
        QVERIFY(!listing.refresh());
        QCOMPARE(listing.files_read(), 4);

        // A rename in place rewrites one file; a new run adds one; a deleted one is read never.
        QCOMPARE(rename_run(a, "Alpha!"), a); // the same slug: rewritten in place
        const QString d = save("Delta", 500.0);
        QVERIFY(QFile::remove(c));
        QVERIFY(listing.refresh());
        QCOMPARE(listing.files_read(), 6);
        QCOMPARE(shape(listing.entries()), shape(list_runs(folder_)));
        QCOMPARE(listing.index_of(d), 2);
        QCOMPARE(listing.index_of(c), -1);

        // The unreadable file completed by hand: its new stamp gets it read and listed.
        write_all(QDir(folder_).filePath("kaputt.json"), "{\"meta\": {\"name\": \"Fremd\"}}");
        QVERIFY(listing.refresh());
        QCOMPARE(listing.files_read(), 7);
        QCOMPARE(shape(listing.entries()), shape(list_runs(folder_)));
        QCOMPARE(listing.entries().back().meta.name.value_or(""), QStringLiteral("Fremd"));
    }

    void observer_follows_every_change_data() {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("added");
        QTest::addColumn<int>("removed");
        QTest::addColumn<bool>("reset");
        QTest::newRow("first listing, few files") << 0 << 5 << 0 << false;
        QTest::newRow("one new run") << 6 << 1 << 0 << false;
        QTest::newRow("one gone") << 6 << 0 << 1 << false;
        QTest::newRow("some in, some out") << 10 << 4 << 3 << false;
        QTest::newRow("a folder copied in") << 3 << 80 << 0 << true;
        QTest::newRow("most runs gone") << 90 << 1 << 70 << true;
    }
    void observer_follows_every_change() {
        QFETCH(int, before);
        QFETCH(int, added);
        QFETCH(int, removed);
        QFETCH(bool, reset);
        QStringList paths;
        // Moments that interleave old and new runs, some equal (ordered by file name then).
        for (int i = 0; i < before; ++i)
            paths << save(QStringLiteral("Alt %1").arg(i), 1000.0 + 10 * (i / 2));
        RunListing listing(folder_);
        Mirror mirror(listing);
        listing.refresh(&mirror);
        mirror.resets = 0;
        mirror.steps = 0;
        for (int i = 0; i < added; ++i)
            save(QStringLiteral("Neu %1").arg(i), 1005.0 + 10 * (i % 7));
        for (int i = 0; i < removed; ++i)
            QVERIFY(QFile::remove(paths.at(i * before / removed)));
        QVERIFY(listing.refresh(&mirror));
        QCOMPARE(mirror.paths, paths_of(listing.entries()));
        QCOMPARE(shape(listing.entries()), shape(list_runs(folder_)));
        QCOMPARE(mirror.resets, reset ? 1 : 0);
        QCOMPARE(mirror.steps, reset ? 0 : added + removed);
    }

    void update_follows_one_file() {
        const QString a = save("Alpha", 1000.0);
        const QString b = save("Beta", 2000.0);
        RunListing listing(folder_);
        Mirror mirror(listing);
        listing.refresh(&mirror);

        const QString c = save("Gamma", 1500.0);
        QVERIFY(listing.update(c, &mirror));
        QCOMPARE(listing.index_of(c), 1);

        const QString renamed = rename_run(a, "Anders");
        QVERIFY(listing.update(a, &mirror));
        QVERIFY(listing.update(renamed, &mirror));
        QCOMPARE(listing.index_of(a), -1);

        QVERIFY(QFile::remove(b));
        QVERIFY(listing.update(b, &mirror));
        QVERIFY(!listing.update(b, &mirror)); // already gone from the list

        // Not run files of this folder: ignored, or read and left out.
        QVERIFY(!listing.update(QDir(dir_.path()).filePath("elsewhere.json"), &mirror));
        const QString bad = QDir(folder_).filePath("halb.json");
        write_all(bad, "{\"meta\": {");
        QVERIFY(!listing.update(bad, &mirror));

        QCOMPARE(mirror.paths, paths_of(listing.entries()));
        QCOMPARE(shape(listing.entries()), shape(list_runs(folder_)));
        // Everything update read is known: a look at the folder reads nothing more.
        const qint64 read = listing.files_read();
        QVERIFY(!listing.refresh(&mirror));
        QCOMPARE(listing.files_read(), read);
    }

    // What counts as a run file: every file whose name ends in ".json" exactly, hidden ones
    // and links to files included; folders, links to nothing, pipes and other endings not.
    void takes_the_files_that_are_runs() {
        const QDir dir(folder_);
        const QString run = save("Lauf", 1000.0);
        QVERIFY(QFile::copy(run, dir.filePath(".versteckt.json")));
        QVERIFY(QFile::copy(run, dir.filePath("Grüße %1.json")));
        QVERIFY(QFile::link(run, dir.filePath("verweis.json")));
        QVERIFY(QFile::link(dir.filePath("fehlt"), dir.filePath("ins-leere.json")));
        QVERIFY(dir.mkdir("ordner.json"));
        QVERIFY(QFile::copy(run, dir.filePath("gross.JSON")));
        QVERIFY(QFile::copy(run, dir.filePath("lauf.json.bak")));
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("rohr.json")).constData(), 0600), 0);
        QStringList names;
        for (const RunEntry& e : list_runs(folder_))
            names << QFileInfo(e.path).fileName();
        names.sort();
        QStringList expected{".versteckt.json", "Grüße %1.json", QFileInfo(run).fileName(), "verweis.json"};
        expected.sort();
        QCOMPARE(names, expected);
    }

    // A name whose bytes are no valid UTF-8 cannot be named by the program (its text holds
    // replacement characters instead): such a file is no run, not read, not watched as young.
    void leaves_names_it_cannot_spell() {
        const QString run = save("Lauf", 1000.0);
        QFile source(run);
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QByteArray bytes = source.readAll();
        const QByteArray bad = QFile::encodeName(folder_) + "/kaputt\xff\xfe.json";
        const int fd = ::open(bad.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, bytes.constData(), std::size_t(bytes.size())), ssize_t(bytes.size()));
        QCOMPARE(::close(fd), 0);
        RunListing listing(folder_);
        QVERIFY(listing.refresh());
        QCOMPARE(paths_of(listing.entries()), QStringList{run});
        QCOMPARE(listing.files_read(), 1);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        QCOMPARE(listing.young_paths(now, 3600 * 1000), QStringList{run});
    }

    void folder_that_comes_and_goes() {
        const QString sub = QDir(folder_).filePath("neu");
        RunListing listing(sub);
        QVERIFY(!listing.refresh());
        QVERIFY(listing.entries().empty());
        QVERIFY(QDir().mkpath(sub));
        const auto r = rows_of(2);
        const QString p = save_run("Erster", r, sub, 1000.0);
        QVERIFY(listing.refresh());
        QCOMPARE(paths_of(listing.entries()), QStringList{p});
        QVERIFY(QDir(sub).removeRecursively());
        QVERIFY(listing.refresh());
        QVERIFY(listing.entries().empty());
    }
};

QTEST_MAIN(TestListing)
#include "test_listing.moc"
