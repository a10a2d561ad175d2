// The journal of a recording, its capture and its recovery, on real files in a temporary
// folder: rows read back bit for bit, a recording's own time axis, the store from the
// journal, and what the recovery does with torn, empty, foreign and held journals.
#include "runs/capture.h"
#include "runs/journal.h"
#include "runs/recovery.h"
#include "runs/runs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>

#include <sys/resource.h>

using namespace kelvra;

namespace {

PhysRow row(double t, double current = 1.25) {
    return PhysRow{t, current, 2.0, 3.5, 2.5, 1.3, current * 3.5, 3.0, 0.0};
}

bool same_bits(const PhysRow& a, const PhysRow& b) {
    return std::memcmp(a.data(), b.data(), sizeof(PhysRow)) == 0;
}

void write_text(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray header(const char* name = "Dauerlauf", double t0 = 1765800000.5) {
    QByteArray h = R"({"journal": "kelvra", "name": ")";
    h += name;
    h += R"(", "t0": )" + QByteArray::number(t0, 'g', 17) + R"(, "columns": [)";
    const QStringList cols = channel_names();
    for (qsizetype i = 0; i < cols.size(); ++i)
        h += (i ? ", \"" : "\"") + cols[i].toUtf8() + "\"";
    return h + "]}\n";
}

QByteArray row_line(const PhysRow& r) {
    std::string s;
    append_journal_row(s, r);
    return QByteArray::fromStdString(s);
}

} // namespace

class TestJournal : public QObject {
    Q_OBJECT
private slots:
    // Doubles survive the text form bit for bit, the awkward ones included.
    void rows_read_back_bit_for_bit() {
        QTemporaryDir dir;
        std::vector<PhysRow> rows;
        const double odd[] = {0.1,
                              1.0 / 3.0,
                              -0.0,
                              std::numeric_limits<double>::denorm_min(),
                              std::numeric_limits<double>::max(),
                              -std::numeric_limits<double>::min(),
                              1e-7,
                              9007199254740993.0,
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN(),
                              123456.789e-300};
        for (std::size_t i = 0; i < 500; ++i) {
            PhysRow r = row(double(i) * 0.04 + 1e-9 * double(i), std::sin(double(i)) * 3.7);
            r[1 + i % (CHANNEL_COUNT - 1)] = odd[i % std::size(odd)];
            rows.push_back(r);
        }
        {
            JournalWriter writer(dir.path(), QStringLiteral("Bits"), 1765800000.25,
                                 {std::chrono::milliseconds(5), std::chrono::milliseconds(20)});
            for (const PhysRow& r : rows)
                writer.push(r);
            writer.finish();
            QVERIFY(!writer.failure());
            QCOMPARE(writer.written(), qint64(rows.size()));
            const JournalDoc doc = read_journal(writer.path());
            QCOMPARE(doc.header.name, QStringLiteral("Bits"));
            QCOMPARE(doc.header.t0, 1765800000.25);
            QVERIFY(!doc.torn);
            QCOMPARE(doc.rows.size(), rows.size());
            for (std::size_t i = 0; i < rows.size(); ++i)
                QVERIFY2(same_bits(doc.rows[i], rows[i]), qPrintable(QString::number(i)));
            // Its name says which recording it holds and never looks like a run.
            const QString file = QFileInfo(writer.path()).fileName();
            QVERIFY2(file.startsWith(QStringLiteral("Bits-")) && file.endsWith(QStringLiteral(".journal")),
                     qPrintable(file));
            QVERIFY(list_runs(dir.path()).empty());
        }
    }

    // Hostile names: the header keeps the name exactly, the file name is a slug.
    void names_are_kept_exactly_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("format") << QStringLiteral("Lauf %1 %s %n");
        QTest::newRow("umlauts") << QStringLiteral("Prüfung „Ä“ 5 µA");
        QTest::newRow("dots") << QStringLiteral("../../etc/passwd");
        QTest::newRow("long") << QString(255, QChar(u'ß'));
        QTest::newRow("quote") << QStringLiteral("a\"b\\c\nd");
    }
    void names_are_kept_exactly() {
        QFETCH(QString, name);
        QTemporaryDir dir;
        RunCapture capture(name, dir.path(), 10.0);
        capture.add(10.0, row(0.0));
        capture.finish();
        QCOMPARE(QFileInfo(capture.journal_path()).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
        QCOMPARE(read_journal(capture.journal_path()).header.name, name);
        const QString path = capture.store();
        QCOMPARE(load_run(path).meta["name"].get<std::string>(), name.toStdString());
    }

    // A recording's `t` runs on from its first row even when the live axis starts over
    // (the plots cleared, a new connection).
    void the_time_axis_is_the_recordings_own() {
        QTemporaryDir dir;
        RunCapture capture(QStringLiteral("Achse"), dir.path(), 100.0);
        // The first row is on the live axis at 12.5 s; the plots are cleared at stamp 103.
        QCOMPARE(capture.add(100.0, row(12.5))[CH_T], 12.5);
        QCOMPARE(capture.add(101.0, row(13.5))[CH_T], 13.5);
        QCOMPARE(capture.add(103.0, row(0.0))[CH_T], 15.5);
        QCOMPARE(capture.add(104.5, row(1.5))[CH_T], 17.0);
        const QString path = capture.store();
        const RunDoc doc = load_run(path);
        QCOMPARE(doc.table.row_count(), std::size_t(4));
        QCOMPARE(doc.meta["duration_s"].get<double>(), 4.5);
        double previous = -1;
        for (std::size_t i = 0; i < doc.table.row_count(); ++i) {
            const double t = doc.table.row(i)[0].number;
            QVERIFY(t > previous);
            previous = t;
        }
    }

    // Storing writes the run from the journal in the store's format and only then removes
    // the journal and its lock.
    void store_reads_the_journal() {
        QTemporaryDir dir;
        RunCapture capture(QStringLiteral("Aus dem Journal"), dir.path(), 0.0);
        std::vector<PhysRow> rows;
        for (int i = 0; i < 2000; ++i)
            rows.push_back(capture.add(double(i) * 0.04, row(double(i) * 0.04, 0.001 * i)));
        capture.finish();
        const QString journal = capture.journal_path();
        QVERIFY(QFileInfo::exists(journal));
        QVERIFY(QFileInfo::exists(lock_path(journal)));
        QCOMPARE(read_journal(journal).rows.size(), rows.size());

        const QString path = capture.store(std::optional<double>(1765800000.0));
        QVERIFY(!QFileInfo::exists(journal));
        QVERIFY(!QFileInfo::exists(lock_path(journal)));
        const QString direct = save_run(QStringLiteral("Aus dem Journal"), std::span<const PhysRow>(rows),
                                        dir.filePath(QStringLiteral("direkt")), 1765800000.0);
        QCOMPARE(runfile::read_file(path), runfile::read_file(direct));
    }

    // A journal that cannot be made is said once; the rows are kept in memory and stored.
    void without_a_journal_rows_stay_in_memory() {
        QTemporaryDir dir;
        const QString blocked = dir.filePath(QStringLiteral("kein-ordner"));
        write_text(blocked, "a file where the folder should be");
        RunCapture capture(QStringLiteral("Im Speicher"), blocked, 0.0);
        capture.add(0.0, row(0.0));
        const std::optional<QString> why = capture.take_failure();
        QVERIFY(why.has_value());
        QVERIFY2(why->contains(QStringLiteral("kein-ordner")), qPrintable(*why));
        QVERIFY(!capture.take_failure());
        for (int i = 1; i < 10; ++i)
            capture.add(i * 0.5, row(i * 0.5));
        capture.finish();
        QVERIFY(capture.journal_path().isEmpty());
        QCOMPARE(capture.collect().size(), std::size_t(10));
        QVERIFY_THROWS_EXCEPTION(RunError, capture.store());
        QVERIFY(!capture.stored());

        QVERIFY(QFile::remove(blocked));
        const QString path = capture.store();
        QCOMPARE(load_run(path).table.row_count(), std::size_t(10));
    }

    // A write that fails mid-run (the disk full: here a file size limit) is said once; the
    // rows that missed the journal are kept in memory, and the run comes out whole.
    void a_failed_write_keeps_the_rows() {
        QTemporaryDir dir;
        RunCapture capture(QStringLiteral("Platte voll"), dir.path(), 0.0);
        std::vector<PhysRow> rows;
        rlimit before{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = before;
        small.rlim_cur = 64 * 1024;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        for (int i = 0; i < 6000; ++i)
            rows.push_back(capture.add(i * 0.04, row(i * 0.04, 1.0 / (i + 1))));
        capture.finish();
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &before), 0);
        std::signal(SIGXFSZ, old_handler);

        const std::optional<QString> why = capture.take_failure();
        QVERIFY(why.has_value());
        QVERIFY2(why->contains(QStringLiteral(".journal")), qPrintable(*why));
        const qint64 in_journal = qint64(read_journal(capture.journal_path()).rows.size());
        QVERIFY(in_journal > 0 && in_journal < 6000);
        const std::vector<PhysRow> back = capture.collect();
        QCOMPARE(back.size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            QVERIFY2(same_bits(back[i], rows[i]), qPrintable(QString::number(i)));
        QCOMPARE(load_run(capture.store()).table.row_count(), rows.size());
    }

    // The run folder deleted mid-run: writes into the orphaned journal would still succeed
    // and reach nobody. It is said, and every row, those written before included, is kept.
    void a_deleted_folder_keeps_the_rows() {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("runs"));
        JournalWriter writer(
            folder, QStringLiteral("Aufgeräumt"), 0.0,
            JournalWriter::Timing{std::chrono::milliseconds(10), std::chrono::milliseconds(50)});
        std::vector<PhysRow> rows;
        for (int i = 0; i < 30; ++i) {
            rows.push_back(row(i * 0.04, 1.0 / (i + 3)));
            writer.push(rows.back());
        }
        QTRY_COMPARE_WITH_TIMEOUT(writer.written(), qint64(30), 20000);
        QVERIFY(QDir(folder).removeRecursively());
        for (int i = 30; i < 45; ++i) {
            rows.push_back(row(i * 0.04, 1.0 / (i + 3)));
            writer.push(rows.back());
        }
        QTRY_VERIFY_WITH_TIMEOUT(writer.failure().has_value(), 20000);
        for (int i = 45; i < 50; ++i) {
            rows.push_back(row(i * 0.04, 1.0 / (i + 3)));
            writer.push(rows.back());
        }
        writer.finish();
        QVERIFY2(writer.failure()->contains(QStringLiteral(".journal")), qPrintable(*writer.failure()));
        QCOMPARE(writer.written(), qint64(0));
        QCOMPARE(writer.spilled().size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            QVERIFY2(same_bits(writer.spilled()[i], rows[i]), qPrintable(QString::number(i)));
    }

    // A save that fails leaves the journal, and the retry stores from it.
    void failed_store_keeps_the_journal() {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("runs"));
        RunCapture capture(QStringLiteral("Zweiter Versuch"), folder, 0.0);
        for (int i = 0; i < 50; ++i)
            capture.add(i * 0.04, row(i * 0.04));
        capture.finish();
        const QString journal = capture.journal_path();
        // The folder goes away (an unmounted share) and something else takes its place.
        QVERIFY(QDir().rename(folder, dir.filePath(QStringLiteral("weg"))));
        write_text(folder, "x");
        QVERIFY_THROWS_EXCEPTION(std::exception, capture.store());
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("weg/")) + QFileInfo(journal).fileName()));
        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().rename(dir.filePath(QStringLiteral("weg")), folder));
        const QString path = capture.store();
        QCOMPARE(load_run(path).table.row_count(), std::size_t(50));
        QVERIFY(!QFileInfo::exists(journal));
    }

    // What one pass of the recovery does with the journals it finds.
    void recovery_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("held");
        QTest::addColumn<QString>("outcome"); // recovered, removed, reported, left
        QTest::addColumn<int>("rows");
        const QByteArray rows = row_line(row(0.5)) + row_line(row(1.0)) + row_line(row(2.25));
        QTest::newRow("torn last line") << header() + rows + "2.5 1.25 2" << false << "recovered" << 3;
        QTest::newRow("complete") << header() + rows << false << "recovered" << 3;
        QTest::newRow("only its first line") << header() << false << "removed" << 0;
        QTest::newRow("empty file") << QByteArray() << false << "removed" << 0;
        QTest::newRow("first line cut short") << header().left(40) << false << "removed" << 0;
        QTest::newRow("one line, no journal") << QByteArray("kein Journal") << false << "reported" << 0;
        QTest::newRow("not a journal")
            << QByteArray("Hallo, Welt\nnoch eine Zeile\n") << false << "reported" << 0;
        QTest::newRow("another program's columns")
            << QByteArray(R"({"journal": "kelvra", "name": "x", "t0": 1, "columns": ["a"]})"
                          "\n1\n")
            << false << "reported" << 0;
        QTest::newRow("first line, then no rows")
            << header() + QByteArray("kaputt\n\0\0\0\n", 11) << false << "reported" << 0;
        QTest::newRow("held by a live lock") << header() + rows << true << "left" << 0;
    }
    void recovery() {
        QFETCH(QByteArray, content);
        QFETCH(bool, held);
        QFETCH(QString, outcome);
        QFETCH(int, rows);
        QTemporaryDir dir;
        const QString journal = dir.filePath(QStringLiteral("Dauerlauf-20251215-120000.journal"));
        write_text(journal, content);
        // A stale lock file of a process that is gone: it never holds anything.
        write_text(lock_path(journal), "999999999\n");
        std::optional<JournalLock> lock;
        if (held) {
            lock = JournalLock::take(journal);
            QVERIFY(lock && lock->held());
        }

        JournalRecovery recovery;
        const RecoveryReport report = recovery.run(dir.path());
        const std::vector<RunEntry> runs = list_runs(dir.path());
        if (outcome == "recovered") {
            QCOMPARE(int(report.recovered.size()), 1);
            QVERIFY(report.failed.empty());
            QCOMPARE(report.recovered.front().rows, qint64(rows));
            QCOMPARE(report.recovered.front().name, QStringLiteral("Dauerlauf (wiederhergestellt)"));
            QCOMPARE(int(runs.size()), 1);
            QCOMPARE(runs.front().meta.name.value_or(""), QStringLiteral("Dauerlauf (wiederhergestellt)"));
            QCOMPARE(runs.front().meta.samples.value_or(-1), qint64(rows));
            // Created at the moment of its last row.
            QCOMPARE(runs.front().meta.created.value_or(0), 1765800000.5 + 2.25);
            QCOMPARE(runs.front().meta.duration_s.value_or(0), 1.75);
            QVERIFY(!QFileInfo::exists(journal));
            QVERIFY(!QFileInfo::exists(lock_path(journal)));
        } else if (outcome == "removed") {
            QVERIFY(report.recovered.empty());
            QVERIFY(report.failed.empty());
            QVERIFY(runs.empty());
            QVERIFY(!QFileInfo::exists(journal));
        } else if (outcome == "reported") {
            QVERIFY(report.recovered.empty());
            QCOMPARE(int(report.failed.size()), 1);
            QCOMPARE(report.failed.front().journal, journal);
            QVERIFY(report.failed.front().unreadable);
            QVERIFY(runs.empty());
            QVERIFY(QFileInfo::exists(journal));
            // Once: the next listing says nothing more and still leaves it.
            const RecoveryReport again = recovery.run(dir.path());
            QVERIFY(again.failed.empty() && again.recovered.empty());
            QVERIFY(QFileInfo::exists(journal));
        } else {
            QVERIFY(report.recovered.empty());
            QVERIFY(report.failed.empty());
            QVERIFY(runs.empty());
            QVERIFY(QFileInfo::exists(journal));
            // Let go, it is recovered by the next pass.
            lock.reset();
            QCOMPARE(int(recovery.run(dir.path()).recovered.size()), 1);
        }
    }

    // A journal held by another process is never touched; once that process is gone it is.
    void another_process_holds_the_journal() {
        const QString flock_tool = QStringLiteral("/usr/bin/flock");
        if (!QFileInfo::exists(flock_tool)) QSKIP("no flock(1) to hold a lock from another process");
        QTemporaryDir dir;
        const QString journal = dir.filePath(QStringLiteral("Fremd-20251215-120000.journal"));
        write_text(journal, header("Fremd") + row_line(row(0.0)) + row_line(row(1.0)));
        QProcess holder;
        holder.start(flock_tool,
                     {lock_path(journal), QStringLiteral("-c"), QStringLiteral("echo held; cat")});
        QVERIFY(holder.waitForReadyRead(20000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));

        JournalRecovery recovery;
        QVERIFY(recovery.run(dir.path()).recovered.empty());
        QVERIFY(QFileInfo::exists(journal));
        QVERIFY(!JournalLock::take(journal));
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(20000));
        const RecoveryReport report = recovery.run(dir.path());
        QCOMPARE(int(report.recovered.size()), 1);
        QCOMPARE(report.recovered.front().rows, qint64(2));
    }
};

QTEST_GUILESS_MAIN(TestJournal)
#include "test_journal.moc"
