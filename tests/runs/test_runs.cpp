/*
 * Checks how run files are written, listed, loaded, renamed and deleted, mostly by comparing exact
 * bytes, file names and lists of names. Tests that touch files work in a temporary folder of their
 * own, so what they leave there cannot reach another test. What they do share is the process:
 * initTestCase sets locale and time zone first, and the expected file names and "created_iso"
 * texts depend on that zone. Functions ending in _data fill tables whose columns the test of the
 * same name fetches by name, so column names and types must agree on both sides.
 */
#include "runs/runs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <cmath>
#include <ctime>
#include <limits>

using namespace kelvra;

namespace {

// A table of the nine channels from rows of numbers; the integer channels as Int.
Table channel_table(const QList<PhysRow>& rows) {
    Table t;
    // An empty list gives a table with the nine columns and no rows, which several tests use as
    // the smallest run that can be saved.
    t.columns = channel_names();
    for (const PhysRow& r : rows)
        t.add_row(r);
    return t;
}

// Gives empty bytes both for an empty file and for one that cannot be opened, so a comparison with
// non-empty bytes also fails when the file is missing.
QByteArray read_all(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Truncates, so shorter content fully replaces longer content at the same path. The count returned
// by write is compared to catch a short write.
void write_all(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Keeps the order of the listing, which the order tests rely on. An entry without a name becomes
// "?" so that it still holds its place in the result.
QStringList names_of(const std::vector<RunEntry>& entries) {
    QStringList out;
    for (const RunEntry& e : entries)
        out << e.meta.name.value_or(QStringLiteral("?"));
    return out;
}

// Hidden is needed because a slug may begin with a dot, as in ".5-A-19700102-000000.json", and so
// that a hidden temporary file left behind would show up. Sorting by name makes the result
// comparable with a fixed list; folders do not appear.
QStringList files_in(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

// Qt Test runs initTestCase once before the other slots. A slot ending in _data runs before its
// namesake, which is then called once for each row of the table. The class has no data members, so
// tests can influence one another through the process environment alone.
class TestRuns : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void slug_data();
    void slug();
    void runs_dir_data();
    void runs_dir();

    void serialised_form();
    void numbers_data();
    void numbers();
    void strings_data();
    void strings();
    void duration_data();
    void duration();
    void file_names_data();
    void file_names();
    void round_trip();
    void name_clash();
    void failed_save_leaves_nothing();

    void listing();
    void listing_order();
    void listing_reads_meta_anywhere();
    void load_defaults();
    void untrusted_data();
    void untrusted();

    void rename_in_place();
    void rename_to_new_slug();
    void rename_keeps_unknown_members();
    void rename_clash();
    void rename_failure_keeps_file();
    void delete_run_cases();
    void planted_links_data();
    void planted_links();
};

// Under a locale with a decimal comma, the expected texts such as 0.25 also prove that numbers are
// written and read with a dot whatever the locale says.
void TestRuns::initTestCase() {
    // As the program does: the process takes its locale from the environment (the suite runs
    // under a German one), and local times are fixed to UTC for comparable stamps.
    std::setlocale(LC_ALL, "");
    qputenv("TZ", "UTC");
    // Makes the C library take up the TZ value just set. With another zone in effect, a creation
    // moment of 0 would no longer give the stamp 19700101-000000 that the tests expect.
    tzset();
}

// The rows together fix the rule: a stretch of characters that cannot stay becomes one hyphen,
// hyphens at both ends are dropped, the rest is cut to 60 characters, and "lauf" stands in when
// nothing remains.
void TestRuns::slug_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("blank") << "Testreihe 1"
                           << "Testreihe-1";
    QTest::newRow("umlaut") << "Prüfung 3 A"
                            << "Pr-fung-3-A";
    // A hyphen in the name does not merge with its neighbours: blank, hyphen and blank give three
    // hyphens, while a stretch of replaced characters gives one.
    QTest::newRow("hyphens stay") << "a - b"
                                  << "a---b";
    QTest::newRow("trailing marks") << "Test!!"
                                    << "Test";
    // The three umlauts become a single hyphen, which is then stripped as an outer one. That
    // leaves nothing, so the fallback is used.
    QTest::newRow("only umlauts") << "äöü"
                                  << "lauf";
    QTest::newRow("only blanks") << "   "
                                 << "lauf";
    QTest::newRow("empty") << ""
                           << "lauf";
    QTest::newRow("path parts") << "x/../y"
                                << "x-..-y";
    QTest::newRow("leading dot") << ".5 A"
                                 << ".5-A";
    QTest::newRow("outer white space") << "  \tLauf 2\n"
                                       << "Lauf-2";
    QTest::newRow("outer hyphens") << "--x--"
                                   << "x";
    // The emoji takes two UTF-16 units in a QString, yet one hyphen must come out, not two.
    QTest::newRow("emoji is one stretch") << "a😀b"
                                          << "a-b";
    // Colon and back slash stand side by side and form one stretch, hence a single hyphen after
    // the C.
    QTest::newRow("back slash") << "C:\\runs\\a"
                                << "C-runs-a";
    QTest::newRow("70 letters") << QString(70, QLatin1Char('x')) << QString(60, QLatin1Char('x'));
    // Shows that hyphens are stripped before the cut: 59 letters, a hyphen for the blank and "yz"
    // make 62 characters, and cutting to 60 leaves the hyphen at the end.
    QTest::newRow("cut may end in hyphen")
        << QString(59, QLatin1Char('x')) + " yz" << QString(59, QLatin1Char('x')) + "-";
}

void TestRuns::slug() {
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(_slug(name), expected);
}

void TestRuns::runs_dir_data() {
    QTest::addColumn<bool>("set");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    const QString home_default = QDir::homePath() + "/.local/share/kelvra/runs";
    QTest::newRow("unset") << false << QString() << home_default;
    // The tilde is not expanded to the home folder, and the umlaut must survive the way through
    // the UTF-8 bytes of the environment.
    QTest::newRow("set, taken literally") << true << "~/läufe/x"
                                          << "~/läufe/x";
    QTest::newRow("set but empty means the default") << true << QString() << home_default;
}

void TestRuns::runs_dir() {
    QFETCH(bool, set);
    QFETCH(QString, value);
    QFETCH(QString, expected);
    const QByteArray saved = qgetenv("KELVRA_RUNS_DIR");
    // qgetenv gives empty bytes for an unset variable as well as for an empty one, so whether it
    // was set is kept separately to restore the same state.
    const bool was_set = qEnvironmentVariableIsSet("KELVRA_RUNS_DIR");
    if (set)
        qputenv("KELVRA_RUNS_DIR", value.toUtf8());
    else
        qunsetenv("KELVRA_RUNS_DIR");
    // The result is kept and compared after the environment is restored. A failing QCOMPARE
    // returns at once and would otherwise leave the changed variable to the tests that follow.
    const QString got = runs_dir_from_environment();
    if (was_set)
        qputenv("KELVRA_RUNS_DIR", saved);
    else
        qunsetenv("KELVRA_RUNS_DIR");
    QCOMPARE(got, expected);
}

// Pins the file format byte by byte: order of members, blanks after commas and colons, ASCII
// escapes for umlauts, and number texts. Files already on disk have this form, so a change that
// breaks this test changes what the program writes for every run.
void TestRuns::serialised_form() {
    QTemporaryDir dir;
    // 3.0 * 2.8 is left to double arithmetic, which gives 8.399999999999999; the file must show
    // that shortest exact text, not a rounded 8.4. The last two channels are integers and appear
    // without ".0".
    const Table table = channel_table({
        {12.5, 3.0, 3.0, 2.8, 2.5, 3.1, 3.0 * 2.8, 2, 2},
        {138.2, 0.25, 0.1, 9.429999999999998, 2.5, 10.0, 0.025, -1, 256},
    });
    // 1700000000 seconds is 22:13:20 UTC on 14 November 2023. The quarter second stays in
    // "created" but appears neither in the file name nor in "created_iso".
    const QString path = save_run("Prüfung 3 A", table, dir.path(), 1700000000.25);
    QCOMPARE(QFileInfo(path).fileName(), QString("Pr-fung-3-A-20231114-221320.json"));
    QCOMPARE(read_all(path),
             QByteArray(R"({"meta": {"name": "Pr\u00fcfung 3 A", "created": 1700000000.25, )"
                        R"("created_iso": "2023-11-14 22:13:20", "duration_s": 125.7, "samples": 2}, )"
                        R"("columns": ["t", "cell_current", "setpoint", "cell_voltage", "breakthrough", )"
                        R"("ctrl_voltage", "power", "reg_phase", "status"], )"
                        R"("rows": [[12.5, 3.0, 3.0, 2.8, 2.5, 3.1, 8.399999999999999, 2, 2], )"
                        R"([138.2, 0.25, 0.1, 9.429999999999998, 2.5, 10.0, 0.025, -1, 256]]})"));
    QCOMPARE(files_in(dir.path()), QStringList{"Pr-fung-3-A-20231114-221320.json"}); // no .tmp left
}

void TestRuns::numbers_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("number");
    QTest::addColumn<QByteArray>("json");
    const int Int = int(Value::Kind::Int), Real = int(Value::Kind::Real);
    // A whole Real keeps its ".0", which is what tells it from an Int once it is in the file.
    QTest::newRow("whole double") << Real << 3.0 << QByteArray("3.0");
    QTest::newRow("quarter") << Real << 0.25 << QByteArray("0.25");
    QTest::newRow("shortest") << Real << 9.429999999999998 << QByteArray("9.429999999999998");
    QTest::newRow("tenth") << Real << 0.1 << QByteArray("0.1");
    QTest::newRow("negative zero") << Real << -0.0 << QByteArray("-0.0");
    // Exponents carry a sign and at least two digits, so 1e-7 is written as 1e-07.
    QTest::newRow("small") << Real << 1e-7 << QByteArray("1e-07");
    QTest::newRow("large") << Real << 1e20 << QByteArray("1e+20");
    QTest::newRow("largest") << Real << 1.7976931348623157e308 << QByteArray("1.7976931348623157e+308");
    // JSON has no text for NaN or the infinities, so both are written as null and the number is
    // lost.
    QTest::newRow("nan is null") << Real << std::nan("") << QByteArray("null");
    QTest::newRow("infinity is null")
        << Real << -std::numeric_limits<double>::infinity() << QByteArray("null");
    QTest::newRow("integer") << Int << 256.0 << QByteArray("256");
    QTest::newRow("negative integer") << Int << -1.0 << QByteArray("-1");
    // 1e20 lies beyond the range of a signed 64-bit integer, which ends near 9.2e18. It must come
    // out with all its 21 digits instead of passing through such an integer.
    QTest::newRow("integer beyond 64 bits") << Int << 1e20 << QByteArray("100000000000000000000");
    QTest::newRow("integer with fraction stays exact") << Int << 2.5 << QByteArray("2.5");
}

void TestRuns::numbers() {
    QFETCH(int, kind);
    QFETCH(double, number);
    QFETCH(QByteArray, json);
    std::string out;
    runfile::append_value(out, Value{Value::Kind(kind), number});
    QCOMPARE(QByteArray::fromStdString(out), json);
    // A null carries no number to compare, so the way back is checked for the other rows alone.
    if (json == "null") return;
    // What is written reads back as the same value.
    Table t;
    t.columns = {"x"};
    t.add_row(std::array<Value, 1>{Value{Value::Kind(kind), number}});
    // Sends the value through a whole document, a table of one column and one row, so writer and
    // parser are tested together. The kind is not compared: an Int of 2.5 is written as 2.5, and
    // nothing in that text marks it as an integer.
    const RunDoc doc = runfile::parse_run(runfile::dump_run(Json::object(), t));
    QCOMPARE(doc.table.row(0)[0].number, number);
    // -0.0 and 0.0 compare equal, so a lost sign would pass the check above; signbit tells them
    // apart.
    QCOMPARE(std::signbit(doc.table.row(0)[0].number), std::signbit(number));
}

void TestRuns::strings_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("ascii") << "Lauf 1" << QByteArray(R"("Lauf 1")");
    QTest::newRow("umlauts") << "Prüfung Öl ß" << QByteArray(R"("Pr\u00fcfung \u00d6l \u00df")");
    // The emoji is U+1F600, beyond 16 bits, and JSON escapes hold 16 bits. It therefore becomes
    // the surrogate pair d83d de00.
    QTest::newRow("beyond 16 bits") << "a😀" << QByteArray(R"("a\ud83d\ude00")");
    QTest::newRow("quote and back slash") << R"(a"b\c)" << QByteArray(R"("a\"b\\c")");
    // Newline and tab have short escapes in JSON; the character 1 has none and needs the form with
    // four hex digits.
    QTest::newRow("control characters") << "a\nb\tc\x01" << QByteArray(R"("a\nb\tc\u0001")");
    QTest::newRow("slash unescaped") << "a/b" << QByteArray(R"("a/b")");
}

void TestRuns::strings() {
    QFETCH(QString, text);
    QFETCH(QByteArray, json);
    // Kept in a named variable because the string_view passed on points into its buffer and does
    // not own the bytes.
    const QByteArray utf8 = text.toUtf8();
    std::string out;
    runfile::append_string(out, std::string_view(utf8.constData(), std::size_t(utf8.size())));
    QCOMPARE(QByteArray::fromStdString(out), json);
    const Json back = runfile::parse(out);
    QCOMPARE(QString::fromStdString(back.get<std::string>()), text);
}

void TestRuns::duration_data() {
    QTest::addColumn<QList<Value>>("firsts");
    QTest::addColumn<QByteArray>("duration");
    // The comma at the end belongs to the check: it rules out longer texts such as
    // 125.69999999999999 or 125.7000001.
    QTest::newRow("12.5 to 138.2") << QList<Value>{Value::real(12.5), Value::real(50.0), Value::real(138.2)}
                                   << QByteArray("\"duration_s\": 125.7,");
    QTest::newRow("integers") << QList<Value>{Value::integer(3), Value::integer(10)}
                              << QByteArray("\"duration_s\": 7.0,");
    // 1.23456 - 0.0 is rounded, not cut, to milliseconds: 1.235 instead of 1.234.
    QTest::newRow("rounded to ms") << QList<Value>{Value::real(0.0), Value::real(1.23456)}
                                   << QByteArray("\"duration_s\": 1.235,");
    QTest::newRow("no rows") << QList<Value>{} << QByteArray("\"duration_s\": 0.0, \"samples\": 0}");
    QTest::newRow("not a number") << QList<Value>{Value::real(1.0), Value::other()}
                                  << QByteArray("\"duration_s\": 0.0,");
    QTest::newRow("missing") << QList<Value>{Value::real(1.0), Value{}} << QByteArray("\"duration_s\": 0.0,");
    QTest::newRow("not finite") << QList<Value>{Value::real(1.0),
                                                Value::real(std::numeric_limits<double>::infinity())}
                                << QByteArray("\"duration_s\": 0.0,");
}

void TestRuns::duration() {
    QFETCH(QList<Value>, firsts);
    QFETCH(QByteArray, duration);
    QTemporaryDir dir;
    Table t;
    t.columns = {"t", "x"};
    for (const Value& v : firsts)
        t.add_row(std::array<Value, 2>{v, Value::integer(1)});
    const QByteArray bytes = read_all(save_run("d", t, dir.path(), 10.0));
    // On failure the first 200 bytes are shown. "meta" is written first, so the duration falls
    // within them.
    QVERIFY2(bytes.contains(duration), bytes.left(200).constData());
    // The closing brace makes the count match in full, since "samples": 1 would also be found in
    // "samples": 10. Rows whose time is unusable are counted too.
    QVERIFY(bytes.contains(QByteArray("\"samples\": ") + QByteArray::number(firsts.size()) + "}"));
}

void TestRuns::file_names_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("created");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("iso");
    // The fraction .999 is dropped, not rounded up: the stamp stays at 10:00:00.
    QTest::newRow("Testreihe 1") << "Testreihe 1" << 1714557600.999 << "Testreihe-1-20240501-100000.json"
                                 << "2024-05-01 10:00:00";
    QTest::newRow("nothing left") << "???" << 0.5 << "lauf-19700101-000000.json"
                                  << "1970-01-01 00:00:00";
    // Separates rounding down from cutting towards zero: -0.5 must become second -1, that is
    // 23:59:59 on the last day of 1969. Cutting would give second 0 and the year 1970.
    QTest::newRow("before 1970") << "alt" << -0.5 << "alt-19691231-235959.json"
                                 << "1969-12-31 23:59:59";
    QTest::newRow("leading dot") << ".5 A" << 86400.0 << ".5-A-19700102-000000.json"
                                 << "1970-01-02 00:00:00";
}

void TestRuns::file_names() {
    QFETCH(QString, name);
    QFETCH(double, created);
    QFETCH(QString, file);
    QFETCH(QString, iso);
    QTemporaryDir dir;
    const QString folder = dir.filePath("a/b"); // missing parents are created
    const QString path = save_run(name, channel_table({{0, 0, 0, 0, 0, 0, 0, 0, 0}}), folder, created);
    QCOMPARE(path, QDir(folder).filePath(file));
    const RunDoc doc = load_run(path);
    QCOMPARE(doc.meta["created_iso"].get<std::string>(), iso.toStdString());
    // Name and "created_iso" hold whole seconds; the fraction survives in "created" alone.
    QCOMPARE(doc.meta["created"].get<double>(), created);
    QCOMPARE(QString::fromStdString(doc.meta["name"].get<std::string>()), name);
}

// Covers what the fixed channel table cannot: a column name with an umlaut, rows shorter than the
// header, a row with no cells, very large and very small numbers, and a cell that is no number.
void TestRuns::round_trip() {
    QTemporaryDir dir;
    Table t;
    t.columns = {"t", "cell_current", "status", "Spalte ü"};
    t.add_row(
        std::array<Value, 4>{Value::real(0.0), Value::real(0.1), Value::integer(0), Value::real(-2.5e-300)});
    t.add_row(std::array<Value, 2>{Value::real(1e300), Value::integer(-1)}); // rows may be short
    t.add_row(std::array<Value, 0>{});
    t.add_row(std::array<Value, 3>{Value::real(9.429999999999998), Value::integer(65535), Value::other()});
    // No creation moment is passed, so save_run takes the current time; the check on meta.created
    // below allows 60 seconds for that.
    const RunDoc doc = load_run(save_run("rt", t, dir.path()));
    QCOMPARE(doc.table.columns, t.columns);
    QCOMPARE(doc.table.row_count(), t.row_count());
    for (std::size_t r = 0; r < t.row_count(); ++r) {
        // The sizes are compared first so that the index below stays inside both rows, and because
        // a short row must come back short, not filled up to the four columns.
        QCOMPARE(doc.table.row(r).size(), t.row(r).size());
        for (std::size_t c = 0; c < t.row(r).size(); ++c)
            QVERIFY(doc.table.row(r)[c] == t.row(r)[c]);
    }
    const RunMeta meta = RunMeta::from_json(doc.meta);
    QCOMPARE(meta.name, std::optional<QString>("rt"));
    // The row without cells counts as a sample as well, hence 4.
    QCOMPARE(meta.samples, std::optional<qint64>(4));
    QVERIFY(meta.created && std::fabs(*meta.created - double(std::time(nullptr))) < 60);
    // What save_run writes at the top level is fully covered by meta, columns and rows; nothing
    // may be left over as an unknown member.
    QVERIFY(doc.other.empty());
}

// "Lauf 1" and "Lauf-1" share a slug, and 100.2, 100.7 and 100.0 fall in the same second,
// 00:01:40. All three saves therefore want one file name, and the later ones must take the
// suffixes -2 and -3 instead of overwriting.
void TestRuns::name_clash() {
    QTemporaryDir dir;
    const QString first = save_run("Lauf 1", channel_table({{1, 1, 1, 1, 1, 1, 1, 1, 1}}), dir.path(), 100.2);
    const QByteArray first_bytes = read_all(first);
    const QString second =
        save_run("Lauf-1", channel_table({{2, 2, 2, 2, 2, 2, 2, 2, 2}}), dir.path(), 100.7);
    const QString third = save_run("Lauf 1", channel_table({}), dir.path(), 100.0);
    QCOMPARE(QFileInfo(first).fileName(), QString("Lauf-1-19700101-000140.json"));
    QCOMPARE(QFileInfo(second).fileName(), QString("Lauf-1-19700101-000140-2.json"));
    QCOMPARE(QFileInfo(third).fileName(), QString("Lauf-1-19700101-000140-3.json"));
    QCOMPARE(read_all(first), first_bytes);
    QCOMPARE(load_run(second).table.row(0)[0].number, 2.0);
    QCOMPARE(list_runs(dir.path()).size(), std::size_t(3));
}

void TestRuns::failed_save_leaves_nothing() {
    QTemporaryDir dir;
    // A plain file stands where the run folder should be, so neither the folder itself nor a
    // folder below it can be created.
    const QString not_a_folder = dir.filePath("plain");
    write_all(not_a_folder, "x");
    QVERIFY_THROWS_EXCEPTION(RunError, save_run("a", channel_table({}), not_a_folder, 1.0));
    QVERIFY_THROWS_EXCEPTION(RunError, save_run("a", channel_table({}), not_a_folder + "/sub", 1.0));
    // The folder is usable here, but NaN has no calendar date from which to form a stamp.
    QVERIFY_THROWS_EXCEPTION(RunError, save_run("a", channel_table({}), dir.path(), std::nan("")));
    // Hidden files are included in this list, so a temporary file left by one of the three
    // failures would be noticed.
    QCOMPARE(files_in(dir.path()), QStringList{"plain"});
    QCOMPARE(read_all(not_a_folder), QByteArray("x"));
}

void TestRuns::listing() {
    QTemporaryDir dir;
    const QString valid = save_run("Gültig", channel_table({{0, 1, 1, 1, 1, 1, 1, 2, 0}}), dir.path(), 50.0);
    const QString dotted = save_run(".5 A", channel_table({}), dir.path(), 40.0);
    QVERIFY(QFileInfo(dotted).fileName().startsWith(".5-A-"));
    // Cut off inside "meta". The name can already be read at that point, but the file must be left
    // out all the same.
    write_all(dir.filePath("invalid.json"), R"({"meta": {"name": "kaputt", "created": 60)");
    write_all(dir.filePath("array.json"), R"([{"meta": {"name": "Liste"}}])");
    write_all(dir.filePath("meta-list.json"), R"({"meta": ["x"], "rows": []})");
    write_all(dir.filePath("left-over.json.tmp"), read_all(valid));
    // The ending is compared with case: the content is a valid run, yet ".JSON" does not count.
    write_all(dir.filePath("upper.JSON"), read_all(valid));
    write_all(dir.filePath("other.txt"), read_all(valid));
    write_all(dir.filePath("empty.json"), "");
    // The length is given because the bytes contain NULs; without it the text would end at the
    // first one.
    write_all(dir.filePath("binary.json"), QByteArray("\xff\xfe{\0\0", 5));
    QVERIFY(QDir(dir.path()).mkdir("folder.json"));
    QVERIFY(QDir(dir.path()).mkpath("sub"));
    // A valid run in a subfolder, to show that the listing does not descend.
    write_all(dir.filePath("sub/nested.json"), read_all(valid));
    write_all(dir.filePath("own-path.json"), R"({"meta": {"path": "/elsewhere", "x": [1, {"y": null}]}})");

    const std::vector<RunEntry> runs = list_runs(dir.path());
    // Newest first, 50 before 40. The file without a creation moment comes last and shows as "?",
    // since a missing name does not keep a file out.
    QCOMPARE(names_of(runs), (QStringList{"Gültig", ".5 A", "?"}));
    QCOMPARE(runs[0].path, valid);
    QCOMPARE(runs[1].path, dotted);
    QCOMPARE(runs[0].fields["path"].get<std::string>(), valid.toStdString());
    QCOMPARE(runs[0].meta.samples, std::optional<qint64>(1));
    QCOMPARE(runs[0].meta.duration_s, std::optional<double>(0.0));
    QCOMPARE(runs[0].meta.created_iso, std::optional<QString>("1970-01-01 00:00:50"));
    // A "path" member of the file is overwritten, unknown members are kept in order.
    QCOMPARE(runfile::dump(runs[2].fields),
             R"({"path": ")" + dir.filePath("own-path.json").toStdString() + R"(", "x": [1, {"y": null}]})");
    // A folder that does not exist is an empty listing, not an error.
    QVERIFY(list_runs(dir.filePath("missing")).empty());
}

// Runs with a numeric "created" come first, newest at the top; the others follow by file name. The
// text "gestern" counts as no moment, so that file sorts between a-ohne and c-nichts. "zehn"
// precedes "zwanzig" both by name and by time of saving, so neither of those can explain the order
// expected for them.
void TestRuns::listing_order() {
    QTemporaryDir dir;
    save_run("zehn", channel_table({}), dir.path(), 10.0);
    write_all(dir.filePath("a-ohne.json"), R"({"meta": {"name": "ohne"}})");
    save_run("zwanzig", channel_table({}), dir.path(), 20.0);
    write_all(dir.filePath("b-text.json"), R"({"meta": {"name": "Text", "created": "gestern"}})");
    write_all(dir.filePath("c-nichts.json"), R"({})");
    QCOMPARE(names_of(list_runs(dir.path())), (QStringList{"zwanzig", "zehn", "ohne", "Text", "?"}));
}

void TestRuns::listing_reads_meta_anywhere() {
    QTemporaryDir dir;
    // Longer than the 16 KiB first part. In cut.json the text before the filler takes 19 bytes and
    // the filler 16364, together 16383, so the first byte of the two-byte "ü" is the last one of
    // that part and its second byte lies beyond.
    const QByteArray filler(40000, 'x');
    // "meta" after other members, beyond the first part of the file the listing reads
    write_all(dir.filePath("late.json"),
              R"({"rows": [[1]], "note": ")" + filler + R"(", "meta": {"name": "spät"}})");
    // "meta" itself longer than that first part
    write_all(dir.filePath("long.json"),
              R"({"meta": {"name": "lang", "note": ")" + filler + R"("}, "rows": []})");
    // a character cut by the end of that first part
    write_all(dir.filePath("cut.json"),
              R"({"meta": {"note": ")" + QByteArray(16 * 1024 - 20, 'x') + "ü\", \"name\": \"geteilt\"}}");
    // no "meta" at all, but valid
    write_all(dir.filePath("none.json"), R"({"rows": [[1]], "note": ")" + filler + R"("})");
    // no "meta" and broken after the first part
    write_all(dir.filePath("broken.json"), R"({"rows": [[1]], "note": ")" + filler + R"(", )");
    // Four of the five files are listed. none.json is valid and appears as "?", while broken.json
    // is missing: with no "meta" to stop at, its fault further on must be found.
    QStringList names = names_of(list_runs(dir.path()));
    names.sort();
    QCOMPARE(names, (QStringList{"?", "geteilt", "lang", "spät"}));
}

void TestRuns::load_defaults() {
    QTemporaryDir dir;
    write_all(dir.filePath("a.json"), R"({"meta": {"name": "n"}, "extra": 1})");
    RunDoc doc = load_run(dir.filePath("a.json"));
    QVERIFY(doc.table.columns.isEmpty());
    QCOMPARE(doc.table.row_count(), std::size_t(0));
    // Top-level members the store does not know are kept in doc.other, from which a rename can
    // write them back.
    QCOMPARE(runfile::dump(doc.other), std::string(R"({"extra": 1})"));
    write_all(dir.filePath("b.json"), "{}");
    doc = load_run(dir.filePath("b.json"));
    // A missing "meta" is loaded as an empty object, not as null, so code that looks up members
    // needs no special case.
    QVERIFY(doc.meta.is_object() && doc.meta.empty());
    write_all(dir.filePath("c.json"),
              R"({"columns": ["t", "x"], "rows": [[1, null, "a", [2], {"b": true}], []]})");
    doc = load_run(dir.filePath("c.json"));
    QCOMPARE(doc.table.row_count(), std::size_t(2));
    // The row has five cells under two columns; the surplus is kept, not cut to the header.
    QCOMPARE(doc.table.row(0).size(), std::size_t(5));
    QVERIFY(doc.table.row(0)[0] == Value::integer(1));
    for (std::size_t c = 1; c < 5; ++c)
        QVERIFY(doc.table.row(0)[c] == Value::other());
    // What the values that are not numbers said, for the exports; a null says nothing.
    QVERIFY(!doc.texts.at(0, 0) && !doc.texts.at(0, 1));
    // A text cell is given without its quotes, while lists and objects are given as JSON text.
    QCOMPARE(doc.texts.at(0, 2), std::optional<std::string_view>("a"));
    QCOMPARE(doc.texts.at(0, 3), std::optional<std::string_view>("[2]"));
    QCOMPARE(doc.texts.at(0, 4), std::optional<std::string_view>(R"({"b": true})"));
    QVERIFY(!doc.texts.at(1, 0));
    QVERIFY(doc.table.row(1).empty());
    // Caught by hand instead of with the exception macro, because the message is checked too: it
    // must name the file.
    try {
        load_run(dir.filePath("missing.json"));
        QFAIL("no error for a missing file");
    } catch (const RunError& e) {
        QVERIFY2(QString(e.what()).contains("missing.json"), e.what());
    }
}

void TestRuns::untrusted_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("loads");
    // Deep enough that a parser which recurses without a limit would exhaust the stack and end the
    // process, not just fail the test.
    const QByteArray deep = QByteArray(200000, '[') + QByteArray(200000, ']');
    QTest::newRow("deep nesting in meta") << R"({"meta": {"x": )" + deep + "}}" << false;
    QTest::newRow("deep nesting in a row") << R"({"rows": [)" + deep + "]}" << false;
    QTest::newRow("deep nesting unclosed") << QByteArray(200000, '{') << false;
    // The counterpart to the rows above: a limit set too low would refuse these 100 levels.
    QTest::newRow("nesting within the limit")
        << R"({"x": )" + QByteArray(100, '[') + QByteArray(100, ']') + "}" << true;
    // Thirty digits fit no 64-bit integer but are well within the range of a double, so the file
    // loads. 1e400 in the next row exceeds the largest double, about 1.8e308, and is refused.
    QTest::newRow("huge integer") << QByteArray(R"({"rows": [[123456789012345678901234567890]]})") << true;
    QTest::newRow("huge exponent") << QByteArray(R"({"rows": [[1e400]]})") << false;
    QTest::newRow("huge exponent digits") << QByteArray(R"({"rows": [[1e99999999999999999999]]})") << false;
    // Too small is not an error as too large is: 1e-400 is below the smallest double and may
    // become zero.
    QTest::newRow("tiny number") << QByteArray(R"({"rows": [[1e-400, -0.00000e-99999999999]]})") << true;
    QTest::newRow("long mantissa") << R"({"rows": [[0.)" + QByteArray(5000, '3') + "]]}" << true;
    QTest::newRow("meta a list") << QByteArray(R"({"meta": [1]})") << false;
    // A null is not treated like a missing "meta", which would load as an empty object.
    QTest::newRow("meta null") << QByteArray(R"({"meta": null})") << false;
    QTest::newRow("columns text") << QByteArray(R"({"columns": "t"})") << false;
    QTest::newRow("column a number") << QByteArray(R"({"columns": ["t", 1]})") << false;
    QTest::newRow("rows an object") << QByteArray(R"({"rows": {}})") << false;
    QTest::newRow("row a number") << QByteArray(R"({"rows": [[1], 2]})") << false;
    // Known members of "meta" with the wrong type do not make the file fail, in contrast to wrong
    // types for "meta", "columns" or "rows" themselves.
    QTest::newRow("name a number") << QByteArray(R"({"meta": {"name": 5, "created": "x", "samples": -1.5}})")
                                   << true;
    QTest::newRow("invalid UTF-8") << QByteArray("{\"meta\": {\"name\": \"a\xff\"}}") << false;
    // The two bytes c0 af are a longer spelling of "/", which UTF-8 forbids; accepting it would
    // give one character two encodings.
    QTest::newRow("overlong UTF-8") << QByteArray("{\"meta\": {\"name\": \"\xc0\xaf\"}}") << false;
    QTest::newRow("UTF-8 surrogate") << QByteArray("{\"meta\": {\"name\": \"\xed\xa0\x80\"}}") << false;
    QTest::newRow("cut UTF-8") << QByteArray("{\"meta\": {\"name\": \"\xc3") << false;
    QTest::newRow("raw UTF-8") << QByteArray("{\"meta\": {\"name\": \"Pr\xc3\xbc"
                                             "fung \xf0\x9f\x98\x80\"}}")
                               << true;
    // Half a surrogate pair is accepted when written as an escape, whereas the same code point as
    // raw bytes, two rows up from here in the UTF-8 cases, is refused.
    QTest::newRow("lone surrogate escape") << QByteArray(R"({"meta": {"name": "a\ud800b\udc00"}})") << true;
    QTest::newRow("bad escape") << QByteArray(R"({"meta": {"name": "\x41"}})") << false;
    QTest::newRow("bad hex") << QByteArray(R"({"meta": {"name": "\u12G4"}})") << false;
    QTest::newRow("raw control character") << QByteArray("{\"meta\": {\"name\": \"a\tb\"}}") << false;
    // The length 25 counts the NUL inside the name; without it the content would end there and
    // test a cut file instead.
    QTest::newRow("NUL byte") << QByteArray("{\"meta\": {\"name\": \"a\0b\"}}", 25) << false;
    QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf{}") << true;
    QTest::newRow("trailing text") << QByteArray("{} x") << false;
    QTest::newRow("two documents") << QByteArray("{}{}") << false;
    QTest::newRow("NaN") << QByteArray(R"({"rows": [[NaN]]})") << false;
    QTest::newRow("Infinity") << QByteArray(R"({"rows": [[-Infinity]]})") << false;
    QTest::newRow("leading zero") << QByteArray(R"({"rows": [[01]]})") << false;
    QTest::newRow("plus sign") << QByteArray(R"({"rows": [[+1]]})") << false;
    QTest::newRow("bare dot") << QByteArray(R"({"rows": [[1.]]})") << false;
    QTest::newRow("trailing comma") << QByteArray(R"({"rows": [[1,]]})") << false;
    QTest::newRow("single quotes") << QByteArray(R"({'meta': {}})") << false;
    QTest::newRow("empty file") << QByteArray() << false;
    QTest::newRow("white space only") << QByteArray(" \n") << false;
    QTest::newRow("cut short") << QByteArray(R"({"meta": {"name": "x"}, "rows": [[1, 2)") << false;
    QTest::newRow("top-level list") << QByteArray("[]") << false;
    QTest::newRow("top-level text") << QByteArray(R"("x")") << false;
    QTest::newRow("top-level number") << QByteArray("1") << false;
    QTest::newRow("literal cut") << QByteArray(R"({"a": tru)") << false;
    QTest::newRow("duplicate members")
        << QByteArray(R"({"meta": {"name": "a", "name": "b"}, "meta": {"x": 1}})") << true;
    QByteArray many = "{\"meta\": {";
    // Each key from k0 to k49999 occurs twice, k0 at i = 0 and again at i = 50000. If adding a
    // member searched through all earlier ones, this file would cost billions of comparisons.
    for (int i = 0; i < 100000; ++i)
        many += "\"k" + QByteArray::number(i % 50000) + "\": " + QByteArray::number(i) + ", ";
    many += "\"name\": \"viele\"}}";
    QTest::newRow("100000 members") << many << true;
}

void TestRuns::untrusted() {
    QFETCH(QByteArray, content);
    QFETCH(bool, loads);
    QTemporaryDir dir;
    const QString path = dir.filePath("fremd.json");
    write_all(path, content);
    // RunError is the one exception accepted here; one of another type from the parser would
    // escape the handler and fail the test.
    try {
        load_run(path);
        QVERIFY2(loads, "loaded a file that should fail");
    } catch (const RunError& e) {
        QVERIFY2(!loads, e.what());
        QVERIFY(QString(e.what()).startsWith(path + ": "));
    }
    // The listing shows a file that loads; one that does not either fails early or is
    // listed and fails when loaded (the listing stops after "meta").
    const auto listed = list_runs(dir.path());
    if (loads) QCOMPARE(listed.size(), std::size_t(1));
    // A rename fails exactly where a load fails, and then leaves the file as it was.
    try {
        const QString renamed = rename_run(path, "neu");
        QVERIFY(loads);
        // Must hold even where the file had no "meta" or a name that was no text.
        QCOMPARE(QString::fromStdString(load_run(renamed).meta["name"].get<std::string>()), QString("neu"));
    } catch (const RunError&) {
        QVERIFY(!loads);
        QCOMPARE(read_all(path), content);
    }
}

void TestRuns::rename_in_place() {
    QTemporaryDir dir;
    const QString path =
        save_run("Testreihe 1", channel_table({{1, 2, 3, 4, 5, 6, 7, 1, 0}}), dir.path(), 7.5);
    const QByteArray before = read_all(path);
    // Blank and hyphen give the same slug, so the file name can stay and the returned path is the
    // old one.
    QCOMPARE(rename_run(path, "Testreihe-1"), path);
    QCOMPARE(files_in(dir.path()), QStringList{QFileInfo(path).fileName()});
    // The expected content is made from the old bytes by changing the name alone, so a difference
    // in the other members, the columns or the rows would show.
    QByteArray expected = before;
    expected.replace("\"name\": \"Testreihe 1\"", "\"name\": \"Testreihe-1\"");
    QCOMPARE(read_all(path), expected);
}

void TestRuns::rename_to_new_slug() {
    QTemporaryDir dir;
    const QString path =
        save_run("Testreihe 1", channel_table({{1, 2, 3, 4, 5, 6, 7, 1, 0}}), dir.path(), 7.5);
    const QString renamed = rename_run(path, "Öl-Test 2");
    // The "Ö" becomes a hyphen at the start and is stripped, leaving "l-Test-2". The stamp comes
    // from the stored 7.5, not from the moment of renaming.
    QCOMPARE(renamed, dir.filePath("l-Test-2-19700101-000007.json"));
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(files_in(dir.path()), QStringList{"l-Test-2-19700101-000007.json"});
    const RunDoc doc = load_run(renamed);
    QCOMPARE(QString::fromStdString(doc.meta["name"].get<std::string>()), QString("Öl-Test 2"));
    QCOMPARE(doc.meta["created"].get<double>(), 7.5);
    QCOMPARE(doc.table.row_count(), std::size_t(1));
    QCOMPARE(list_runs(dir.path()).front().path, renamed);
}

void TestRuns::rename_keeps_unknown_members() {
    QTemporaryDir dir;
    const QString path = dir.filePath("fremd.json");
    write_all(path, R"({"zeta": 1, "meta": {"name": "a", "created": 10, "extra": [1, 2.50]},)"
                    R"( "rows": [[1, "x", 18446744073709551615, -9223372036854775808, 1E2]],)"
                    "\n"
                    R"( "columns": ["t", "note"], "alpha": {"b": null, "c": "\u00e4\ud83d\ude00"}})");
    const QString renamed = rename_run(path, "b");
    QCOMPARE(renamed, dir.filePath("b-19700101-000010.json"));
    // Values and the order of members are kept, but not the spelling: 2.50 becomes 2.5, 1E2
    // becomes 100.0 and the line break goes. 18446744073709551615 must not pass through a double,
    // which would turn it into ...616.
    QCOMPARE(read_all(renamed),
             QByteArray(R"({"zeta": 1, "meta": {"name": "b", "created": 10, "extra": [1, 2.5]}, )"
                        R"("rows": [[1, "x", 18446744073709551615, -9223372036854775808, 100.0]], )"
                        R"("columns": ["t", "note"], "alpha": {"b": null, "c": "\u00e4\ud83d\ude00"}})"));
    // Without "meta", "columns" and "rows" the defaults are written, and the stamp is that of 0.
    write_all(path, R"({"x": true})");
    const QString bare = rename_run(path, "n");
    QCOMPARE(bare, dir.filePath("n-19700101-000000.json"));
    // The missing members are added after the existing ones. No "created" is invented, although
    // the file name needs a stamp.
    QCOMPARE(read_all(bare), QByteArray(R"({"x": true, "meta": {"name": "n"}, "columns": [], "rows": []})"));
    // A creation moment without a calendar date counts as 0 as well.
    write_all(path, R"({"meta": {"created": 1e300}})");
    QCOMPARE(rename_run(path, "m"), dir.filePath("m-19700101-000000.json"));
}

void TestRuns::rename_clash() {
    QTemporaryDir dir;
    // Both runs are created at second 30, so renaming B to A leads to the exact file name that the
    // first run holds.
    const QString a = save_run("A", channel_table({{1, 0, 0, 0, 0, 0, 0, 0, 0}}), dir.path(), 30.0);
    const QString b = save_run("B", channel_table({{2, 0, 0, 0, 0, 0, 0, 0, 0}}), dir.path(), 30.0);
    const QByteArray a_bytes = read_all(a);
    const QString moved = rename_run(b, "A");
    QCOMPARE(QFileInfo(moved).fileName(), QString("A-19700101-000030-2.json"));
    QCOMPARE(read_all(a), a_bytes);
    QVERIFY(!QFileInfo::exists(b));
    // Renaming the suffixed run to the same name again rewrites it where it is.
    QCOMPARE(rename_run(moved, "A"), moved);
    // The 2 identifies the content of B, so the suffixed file holds the renamed run and not a copy
    // of A.
    QCOMPARE(load_run(moved).table.row(0)[0].number, 2.0);
}

void TestRuns::rename_failure_keeps_file() {
    QTemporaryDir dir;
    QVERIFY_THROWS_EXCEPTION(RunError, rename_run(dir.filePath("missing.json"), "x"));
    const QString path = dir.filePath("k.json");
    // The outer object is not closed, so the file cannot be loaded and the rename must stop before
    // it writes or removes anything.
    write_all(path, R"({"meta": {"name": "k"}, "rows": [[1]])");
    QVERIFY_THROWS_EXCEPTION(RunError, rename_run(path, "neu"));
    QCOMPARE(files_in(dir.path()), QStringList{"k.json"});
}

void TestRuns::delete_run_cases() {
    QTemporaryDir dir;
    const QString path = save_run("weg", channel_table({}), dir.path(), 1.0);
    delete_run(path);
    QVERIFY(!QFileInfo::exists(path));
    delete_run(path); // already gone: nothing happens
    // A folder with something in it under the name of a run: it can be removed neither as a file
    // nor as an empty folder, so the error must be reported.
    QVERIFY(QDir(dir.path()).mkpath("voll.json/inhalt"));
    QVERIFY_THROWS_EXCEPTION(RunError, delete_run(dir.filePath("voll.json")));
}

// The run folder may be shared or reachable by others: a link planted under a name the
// store might use for its temporary file must never be written through. The old fixed name
// (the file's name plus ".tmp") is the one another user could foresee.
void TestRuns::planted_links_data() {
    QTest::addColumn<bool>("rename");
    QTest::newRow("saving a run") << false;
    QTest::newRow("renaming a run") << true;
}

void TestRuns::planted_links() {
    QFETCH(bool, rename);
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    // Lies in a second temporary folder, outside the run folder, and can be reached from there
    // through the link alone.
    const QString victim = elsewhere.filePath("wichtig.txt");
    write_all(victim, "someone's data");
    const QString folder = dir.filePath("runs");
    QVERIFY(QDir().mkpath(folder));

    QString path;
    QString link;
    if (rename) {
        path = save_run("alt", channel_table({{1, 1, 1, 1, 1, 1, 1, 0, 0}}), folder, 7.5);
        // Created at 7.5, the run will be stored as second 7, so the final name is known before
        // the call and the link can be planted at that name plus ".tmp".
        link = QDir(folder).filePath("neu-19700101-000007.json.tmp");
    } else {
        link = QDir(folder).filePath("Lauf-19700101-000007.json.tmp");
    }
    QVERIFY(QFile::link(victim, link));
    if (rename)
        path = rename_run(path, "neu");
    else
        path = save_run("Lauf", channel_table({{1, 1, 1, 1, 1, 1, 1, 0, 0}}), folder, 7.5);

    QCOMPARE(read_all(victim), QByteArray("someone's data"));
    QCOMPARE(QFileInfo(path).fileName(),
             rename ? QString("neu-19700101-000007.json") : QString("Lauf-19700101-000007.json"));
    // Had the planted link itself been moved to the final name, the run would be a link to the
    // other file; the name alone would not reveal that.
    QVERIFY(!QFileInfo(path).isSymLink());
    QCOMPARE(load_run(path).table.row(0)[0].number, 1.0);
    // Nothing left behind but the run and the planted link, untouched.
    QCOMPARE(files_in(folder), (QStringList{QFileInfo(path).fileName(), QFileInfo(link).fileName()}));
    // The link must also still point where it did, not be replaced by a file or redirected.
    QCOMPARE(QFileInfo(link).symLinkTarget(), victim);
}

// The guiless main creates a QCoreApplication, so the tests need no display. The moc include after
// it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestRuns)
#include "test_runs.moc"
