// Replays every input the fuzzers found worth keeping (tests/data/fuzz/<target>/) and the
// committed seeds through the same bodies the fuzz targets run. A body that meets a broken
// rule aborts, so a regression ends this test with the name of the input on its data row.

#include "bodies/bodies.h"

#include "runs/runs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <functional>
#include <vector>

using namespace kelvra;

namespace {

using Body = std::function<void(const std::uint8_t*, std::size_t)>;

Body body_of(const QString& target) {
    if (target == QLatin1String("rtu")) return fuzz::rtu_replies;
    if (target == QLatin1String("runs")) return fuzz::run_file;
    if (target == QLatin1String("update")) return fuzz::version_document;
    if (target == QLatin1String("cli")) return fuzz::command_line;
    return {};
}

void replay(const QString& target, const QByteArray& bytes) {
    const Body body = body_of(target);
    QVERIFY2(body, qPrintable(QStringLiteral("no fuzz body named %1").arg(target)));
    body(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
}

void add_rows(const QString& root, const QString& kind) {
    const QDir dir(root);
    for (const QString& target : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QDir files(dir.filePath(target));
        for (const QString& name : files.entryList(QDir::Files, QDir::Name))
            QTest::newRow(qPrintable(QStringLiteral("%1 %2/%3").arg(kind, target, name)))
                << target << files.filePath(name);
    }
}

} // namespace

class TestFuzzRegressions : public QObject {
    Q_OBJECT
private slots:
    void replay_stored_input_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("path");
        add_rows(qEnvironmentVariable("KELVRA_TEST_DATA") + QStringLiteral("/fuzz"), QStringLiteral("found"));
        add_rows(QStringLiteral(KELVRA_FUZZ_SEEDS), QStringLiteral("seed"));
    }
    void replay_stored_input() {
        QFETCH(QString, target);
        QFETCH(QString, path);
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        replay(target, file.readAll());
    }

    // Run files exactly as the store writes them, whole and cut short at fifty places.
    void replay_store_written_runs() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        std::vector<PhysRow> rows;
        for (int i = 0; i < 500; ++i)
            rows.push_back({i * 0.04, 1.5 * std::sin(i * 0.1), 1.5, 2.0, 0.0, 2.9, 3.0, double(i % 3), 1.0});
        const QString path = save_run(QStringLiteral("Prüfung"), rows, folder.path(), 1796040000.5);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray whole = file.readAll();
        QVERIFY(whole.size() > 16 * 1024);
        replay(QStringLiteral("runs"), whole);
        for (qsizetype cut = 0; cut < whole.size(); cut += whole.size() / 50)
            replay(QStringLiteral("runs"), whole.left(cut));
    }
};

QTEST_GUILESS_MAIN(TestFuzzRegressions)
#include "test_fuzz_regressions.moc"
