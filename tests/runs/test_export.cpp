/*
 * Tests the export of recorded runs to CSV and to workbooks by writing real files and reading them
 * back. Workbooks are unpacked with the external unzip program, and regular expressions pick
 * cells, styles and chart settings out of the XML, so the checks depend on the exact element and
 * attribute order the writer produces. initTestCase fixes locale and time zone and writes one
 * shared workbook, which the workbook_table, workbook_charts and workbook_info tests only read.
 * The other tests write files of their own, either from tables built in memory through write_run
 * or from stored runs through export_run and export_csv. Several also check what stays on disk
 * after a refused or replaced export.
 */
#include "runs/export.h"
#include "runs/runs.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <cmath>
#include <ctime>
#include <limits>

#include <sys/stat.h>

using namespace kelvra;

namespace {

// ---- reading a workbook back: members of the zip through `unzip`, cells and styles by pattern

QByteArray unzip(const QString& file, const QStringList& args) {
    // Runs unzip with the options before the archive name. If the program can't start or takes
    // longer than 30 seconds the result is empty, which callers see as an archive without members.
    QProcess p;
    p.start("unzip", args + QStringList{file});
    if (!p.waitForFinished(30000)) return {};
    return p.readAllStandardOutput();
}

// The option -Z1 makes unzip list the member names, one per line, with no header or totals to
// strip.
QStringList members(const QString& file) {
    return QString::fromUtf8(unzip(file, {"-Z1"})).split('\n', Qt::SkipEmptyParts);
}

// The option -p sends the bytes of one member to standard output. Here the archive has to come
// before the member name, so this can't go through unzip(), which puts the archive last. A member
// that doesn't exist gives an empty string.
QString member(const QString& file, const QString& name) {
    QProcess p;
    p.start("unzip", {"-p", file, name});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Collects capture group 1 of each match, in document order. A pattern without a group still adds
// one empty entry per match, so the size of the list can serve as a count. A dot doesn't match a
// line break unless the pattern sets (?s).
QStringList all(const QString& xml, const QString& pattern) {
    QStringList out;
    auto it = QRegularExpression(pattern).globalMatch(xml);
    while (it.hasNext())
        out << it.next().captured(1);
    return out;
}

// An empty result can mean no match or a match that captured nothing; callers that need to tell
// them apart use all().
QString first(const QString& xml, const QString& pattern) {
    const QStringList found = all(xml, pattern);
    return found.isEmpty() ? QString() : found.front();
}

// The first value of an attribute of an element, and all of them.
QStringList attrs(const QString& xml, const QString& tag, const QString& name) {
    // The word boundary after the tag keeps "col" from matching <cols> and "numFmt" from matching
    // <numFmts>. [^>]* holds the search inside one tag, so an element without the attribute is
    // skipped and adds no entry.
    return all(xml, QString("<%1\\b[^>]*\\b%2=\"([^\"]*)\"").arg(QRegularExpression::escape(tag), name));
}

// Gives the value from the first element that carries the attribute, which need not be the first
// element with that tag.
QString attr(const QString& xml, const QString& tag, const QString& name) {
    const QStringList found = attrs(xml, tag, name);
    return found.isEmpty() ? QString() : found.front();
}

// One cell as read from the sheet XML. A blank cell that only carries a format has exists set with
// text and number empty, which differs from a cell that isn't in the file at all.
struct Cell {
    bool exists = false;
    QString style;  // the s attribute, empty when absent
    QString text;   // an inline string
    QString number; // a <v> value
};

// Looks a cell up by its reference, such as "B3". A default Cell with exists false comes back when
// the sheet has none.
Cell cell(const QString& sheet, const QString& ref) {
    // Group 1 holds the remaining attributes and group 3 the content, which stays empty for a
    // self-closing cell. The quote right after the reference keeps A1 from matching A10, and (?s)
    // lets inline text span lines.
    const QRegularExpression re(QString(R"((?s)<c r="%1"([^>]*?)(/>|>(.*?)</c>))").arg(ref));
    const auto m = re.match(sheet);
    Cell c;
    if (!m.hasMatch()) return c;
    c.exists = true;
    // Puts a tag start back in front of the captured attributes so that attr() can search them;
    // its pattern doesn't need the closing bracket.
    c.style = attr("<c" + m.captured(1), "c", "s");
    // The ampersand is decoded last. Done first, a literal "&lt;" stored as "&amp;lt;" would turn
    // into "<".
    c.text = first(m.captured(3), R"((?s)<t[^>]*>(.*?)</t>)")
                 .replace("&lt;", "<")
                 .replace("&gt;", ">")
                 .replace("&quot;", "\"")
                 .replace("&apos;", "'")
                 .replace("&amp;", "&");
    c.number = first(m.captured(3), R"(<v>(.*?)</v>)");
    return c;
}

// The parts of styles.xml one cell style refers to.
struct Style {
    // The first three are raw XML fragments to be searched with contains(); num_format is the
    // format code itself.
    QString xf, font, fill, num_format;
};

// Follows the s attribute of a cell into the list of cell formats, and from there to the font,
// fill and number format it names by index. A cell without the attribute uses format 0, and an
// index past the end gives an empty Style.
Style style(const QString& styles, const QString& index) {
    // Restricted to cellXfs because cellStyleXfs holds xf elements too, and counting those would
    // shift the index.
    const QString xfs = first(styles, R"(<cellXfs[^>]*>(.*?)</cellXfs>)");
    // An xf either closes itself or wraps children such as its alignment. Both forms have to be
    // caught, since the position in this list is the index cells refer to.
    const QStringList xf_list = all(xfs, R"((<xf [^>]*?(?:/>|>.*?</xf>)))");
    Style s;
    const int i = index.isEmpty() ? 0 : index.toInt();
    if (i >= xf_list.size()) return s;
    s.xf = xf_list[i];
    const QStringList fonts = all(first(styles, R"(<fonts[^>]*>(.*?)</fonts>)"), R"((<font>.*?</font>))");
    const QStringList fills = all(first(styles, R"(<fills[^>]*>(.*?)</fills>)"), R"((<fill>.*?</fill>))");
    // value() gives an empty string for an index outside the list, so a broken reference shows up
    // as a failed check and not as a crash.
    s.font = fonts.value(attr(s.xf, "xf", "fontId").toInt());
    s.fill = fills.value(attr(s.xf, "xf", "fillId").toInt());
    const QString id = attr(s.xf, "xf", "numFmtId");
    // Only formats declared in the file are resolved here. Format 0 has no declaration and gets
    // its name below; other undeclared ids leave num_format empty.
    for (const QString& f : all(styles, "(<numFmt [^>]*>)"))
        if (attr(f, "numFmt", "numFmtId") == id) s.num_format = attr(f, "numFmt", "formatCode");
    if (id == "0") s.num_format = "General";
    return s;
}

// Gives one width per <col> element. An element that spans several columns would count once, so
// comparing the size also checks that the columns are described one by one.
QList<double> column_widths(const QString& sheet) {
    QList<double> out;
    for (const QString& w : attrs(sheet, "col", "width"))
        out << w.toDouble();
    return out;
}

// Chart frames on the chart sheet: top-left (column, row) and size in EMU.
struct Frame {
    // Zero-based as in the drawing: row 23 is row 24 on the sheet.
    int col, row;
    qint64 width, height;
};

// Works out the size of each chart from its two anchor corners. A width of 10800000 EMU, for
// example, is 17 columns of 609600 plus 436800 of offset. The result holds only while the chart
// sheet keeps its default column widths and row heights.
QList<Frame> frames(const QString& drawing) {
    QList<Frame> out;
    constexpr qint64 COL = 64 * 9525, ROW = 20 * 9525; // default column and row of the sheet
    const QRegularExpression re(
        R"(<xdr:from><xdr:col>(\d+)</xdr:col><xdr:colOff>(\d+)</xdr:colOff><xdr:row>(\d+)</xdr:row><xdr:rowOff>(\d+)</xdr:rowOff></xdr:from>)"
        R"(<xdr:to><xdr:col>(\d+)</xdr:col><xdr:colOff>(\d+)</xdr:colOff><xdr:row>(\d+)</xdr:row><xdr:rowOff>(\d+)</xdr:rowOff></xdr:to>)");
    auto it = re.globalMatch(drawing);
    while (it.hasNext()) {
        const auto m = it.next();
        // Groups 1 to 4 are column, column offset, row and row offset of the top-left corner, and
        // 5 to 8 the same for the bottom-right one.
        auto n = [&](int i) { return m.captured(i).toLongLong(); };
        out << Frame{int(n(1)), int(n(3)), (n(5) - n(1)) * COL + n(6) - n(2),
                     (n(7) - n(3)) * ROW + n(8) - n(4)};
    }
    return out;
}

// Builds a table in the standard channel order. The values of each PhysRow have to be in the order
// of channel_names(): t, cell_current, setpoint, cell_voltage, breakthrough, ctrl_voltage, power,
// reg_phase, status.
Table channel_table(const QList<PhysRow>& rows) {
    Table t;
    t.columns = channel_names();
    for (const PhysRow& r : rows)
        t.add_row(r);
    return t;
}

// Rows with t from 12.34 to 138.2, every channel, handed in a shuffled column order with a
// column that has no heading.
Table sample_table() {
    Table t;
    t.columns = {"status",       "note",         "reg_phase", "power",        "ctrl_voltage",
                 "breakthrough", "cell_voltage", "setpoint",  "cell_current", "t"};
    // These rows are in channel order, unlike the headings above. The values feed exact checks
    // elsewhere: the times give a duration of 125.86 s and axis limits of 12 and 139, the phases
    // 2, 1 and -1 cover named and unnamed states, and 9.429999999999998 shows whether digits get
    // lost.
    const QList<PhysRow> rows{
        {12.34, 3.0, 3.0, 2.8, 2.5, 3.1, 8.4, 2, 2},
        {50.0, 3.1, 3.0, 2.9, 2.5, 3.1, 8.99, 1, 256},
        {138.2, 0.3, 3.0, 9.429999999999998, 2.5, 3.1, 0.1, -1, 0},
    };
    for (const PhysRow& r : rows) {
        // The values have to follow t.columns by position, so each is picked from the row by its
        // channel index. The "note" column gets a value that is neither a number nor missing.
        t.add_row(std::array<Value, 10>{Value::integer(r[CH_STATUS]), Value::other(),
                                        Value::integer(r[CH_REG_PHASE]), Value::real(r[CH_POWER]),
                                        Value::real(r[CH_CTRL_VOLTAGE]), Value::real(r[CH_BREAKTHROUGH]),
                                        Value::real(r[CH_CELL_VOLTAGE]), Value::real(r[CH_SETPOINT]),
                                        Value::real(r[CH_CELL_CURRENT]), Value::real(r[CH_T])});
    }
    return t;
}

// A file that can't be opened reads as empty, the same as an empty file.
QByteArray read_all(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// The attributes of a sheet's row element (<row r="8" ... >), empty when the row is absent.
QString row_element(const QString& sheet, int row) {
    // The quote after the number keeps row 1 from matching row 10, and r has to be the first
    // attribute.
    return first(sheet, QString(R"((<row r="%1"[^>]*>))").arg(row));
}

// Permission bits of a file as the system holds them.
int mode_of(const QString& path) {
    // The mask drops the file type bits, so a regular file stored as 0100644 gives 0644. stat
    // follows links, so for a link the mode is that of its target. A failure gives -1, which
    // equals no real mode.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

// Sets the process umask for one scope.
class Umask {
public:
    // umask() sets the new mask and returns the previous one, so one call does both. The mask
    // belongs to the whole process, and files made by the test itself are affected while the
    // object lives.
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    // Restoring in the destructor also covers the case where the export throws.
    ~Umask() { ::umask(old_); }
    // A copy would restore the old mask a second time, possibly while another scope is active.
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t old_;
};

} // namespace

// Qt Test runs initTestCase first and then the other slots; a slot ending in _data supplies the
// rows for the slot whose name it extends.
class TestExport : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void ensure_suffix_data();
    void ensure_suffix();
    void csv();
    void export_csv_ignores_extension();
    void workbook_table();
    void workbook_charts();
    void workbook_info();
    void workbook_keeps_numbers_c_locale();
    void few_rows_data();
    void few_rows();
    void without_time();
    void partial_charts();
    void one_instant();
    void special_values();
    void refused_data();
    void refused();
    void unwritable_destination();
    void export_stored_run();
    void info_row_heights_data();
    void info_row_heights();
    void file_modes_data();
    void file_modes();
    void export_over_link();
    void foreign_values_data();
    void foreign_values();

private:
    // Shared by the tests and deleted with its contents at the end. Tests that write here use
    // distinct file names so that none replaces the file of another, above all the shared
    // workbook.
    QTemporaryDir dir_;
    QString full_; // the workbook of sample_table()
};

// A failed check here stops the whole run, because Qt Test executes no test function after
// initTestCase fails.
void TestExport::initTestCase() {
    std::setlocale(LC_ALL, ""); // as the program's application object does (German in the suite)
    // The Info sheet shows local time, so a fixed zone is needed for the expected date texts.
    // tzset() makes the C library pick up the changed variable.
    qputenv("TZ", "UTC");
    tzset();
    QVERIFY(dir_.isValid());
    // The suffix in capitals also checks that write_run chooses the workbook format regardless of
    // case.
    full_ = dir_.filePath("lauf.XLSX");
    ExportMeta meta;
    // Contains characters that XML has to escape, along with an umlaut; workbook_info expects the
    // same text back.
    meta.name = "Prüfung <1> & \"2\"";
    meta.created = 1700000000.0;
    // write_run returns the path it wrote, which has to be the one given.
    QCOMPARE(write_run(full_, sample_table(), meta), full_);
    QVERIFY(QFile::exists(full_));
}

// The rows pin the rule: a path that already ends in .csv or .xlsx, in any case, stays as it is
// whatever the filter says. Otherwise the filter decides the suffix, and without one it is .xlsx.
void TestExport::ensure_suffix_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("expected");
    QTest::newRow("csv filter") << "/a/data"
                                << "CSV (*.csv)"
                                << "/a/data.csv";
    QTest::newRow("workbook filter") << "/a/data"
                                     << "Excel-Arbeitsmappe (*.xlsx)"
                                     << "/a/data.xlsx";
    QTest::newRow("no filter") << "data"
                               << ""
                               << "data.xlsx";
    QTest::newRow("upper case kept") << "DATA.XLSX"
                                     << "CSV (*.csv)"
                                     << "DATA.XLSX";
    QTest::newRow("csv kept") << "a.Csv"
                              << "Excel-Arbeitsmappe (*.xlsx)"
                              << "a.Csv";
    // An unknown extension is kept as part of the name and the suffix goes after it.
    QTest::newRow("other extension") << "data.txt"
                                     << "Excel-Arbeitsmappe (*.xlsx)"
                                     << "data.txt.xlsx";
    QTest::newRow("filter in capitals") << "data"
                                        << "TABELLE (*.CSV)"
                                        << "data.csv";
}

void TestExport::ensure_suffix() {
    QFETCH(QString, path);
    QFETCH(QString, filter);
    QFETCH(QString, expected);
    // The namespace is needed because the test slot of the same name hides the free function.
    QCOMPARE(kelvra::ensure_suffix(path, filter), expected);
    // In a Qt file dialog ";;" separates the filters, so the workbook is offered first.
    QCOMPARE(QString::fromUtf8(EXPORT_FILTERS), QString("Excel-Arbeitsmappe (*.xlsx);;CSV (*.csv)"));
}

// Checks the exact bytes of the CSV text, then that write_run puts those same bytes into the file.
void TestExport::csv() {
    Table t;
    // A heading with a comma, a quote or a line break has to be quoted, with inner quotes doubled.
    // The line break inside stays a plain \n while rows end in \r\n.
    t.columns = {"t", "cell_current", "reg_phase", "status", "Notiz, \"x\"", "a\nb"};
    t.add_row(std::array<Value, 6>{Value::real(12.34), Value::real(0.1), Value::integer(2),
                                   Value::integer(256), Value::real(3.0), Value::integer(1)});
    // Four values under six headings: the row is written as short as it is, without empty fields
    // to fill it up.
    t.add_row(std::array<Value, 4>{Value::real(138.2), Value::real(9.429999999999998), Value::integer(-1),
                                   Value::integer(0)});
    // A value of another kind and a missing one both become empty fields, while NaN is written as
    // "nan".
    t.add_row(std::array<Value, 4>{Value::other(), Value::real(std::nan("")), Value{}, Value::real(-1e-7)});
    // Real numbers keep a decimal point even when whole (3.0), integers have none, and each real
    // is written with the digits needed to read it back exactly.
    const QByteArray expected = "t,cell_current,reg_phase,status,\"Notiz, \"\"x\"\"\",\"a\nb\"\r\n"
                                "12.34,0.1,2,256,3.0,1\r\n"
                                "138.2,9.429999999999998,-1,0\r\n"
                                ",nan,,-1e-07\r\n";
    QCOMPARE(QByteArray::fromStdString(csv_text(t)), expected);
    // Names with an unknown extension or none at all get CSV too.
    for (const QString name : {"a.csv", "b.CSV", "c.txt", "d"}) {
        const QString dest = dir_.filePath(name);
        QCOMPARE(write_run(dest, t), dest);
        QCOMPARE(read_all(dest), expected);
    }
    // The nine channels of a recording, header first.
    const QString dest = dir_.filePath("nine.csv");
    // 3.0 * 2.8 is 8.399999999999999 in double arithmetic, so the expected text shows that nothing
    // is rounded. Phase and status come out without a decimal point.
    write_run(dest, channel_table({{0.25, 3.0, 3.0, 2.8, 2.5, 3.1, 3.0 * 2.8, 2, 2}}));
    QCOMPARE(read_all(dest),
             QByteArray("t,cell_current,setpoint,cell_voltage,breakthrough,ctrl_voltage,power,"
                        "reg_phase,status\r\n0.25,3.0,3.0,2.8,2.5,3.1,8.399999999999999,2,2\r\n"));
}

// export_csv writes CSV even to a name ending in .xlsx, where write_run would go by the suffix.
// The run is stored first because export_csv reads it from its file.
void TestExport::export_csv_ignores_extension() {
    QTemporaryDir runs;
    const QString run = save_run("csv", channel_table({{1.5, 1, 1, 1, 1, 1, 1, 0, 0}}), runs.path(), 5.0);
    const QString dest = runs.filePath("out.xlsx");
    export_csv(run, dest);
    QVERIFY(read_all(dest).startsWith("t,cell_current,"));
    QVERIFY(read_all(dest).endsWith("\r\n1.5,1.0,1.0,1.0,1.0,1.0,1.0,0,0\r\n"));
}

// Reads the first sheet of the shared workbook: sheet order, headings and their look, column
// widths, the frozen heading row, and the values with their formats.
void TestExport::workbook_table() {
    const QStringList parts = members(full_);
    QVERIFY2(parts.contains("xl/worksheets/sheet1.xml"), qPrintable(parts.join(' ')));
    const QString book = member(full_, "xl/workbook.xml");
    QCOMPARE(attrs(book, "sheet", "name"), (QStringList{"Messwerte", "Diagramme", "Info"}));
    // The attribute may be left out, in which case the first sheet is the active one.
    const QString activeTab = attr(book, "workbookView", "activeTab");
    QVERIFY(activeTab.isEmpty() || activeTab == "0");

    const QString sheet = member(full_, "xl/worksheets/sheet1.xml");
    const QString styles = member(full_, "xl/styles.xml");
    // Only one sheet may be marked as selected. With two, a spreadsheet program opens them as a
    // group and an edit goes to both.
    QVERIFY(sheet.contains(R"(tabSelected="1")"));
    QVERIFY(!member(full_, "xl/worksheets/sheet2.xml").contains("tabSelected"));
    QVERIFY(!member(full_, "xl/worksheets/sheet3.xml").contains("tabSelected"));

    // Headings in their fixed order whatever the order of the columns handed in; "note" left out.
    const QStringList headings{"Zeit [s]",           "Strom [A]",      "Sollwert [A]",
                               "Zellenspannung [V]", "Durchbruch [V]", "Steuerspannung [V]",
                               "Leistung [W]",       "Zustand",        "Statuswort"};
    const QString letters = "ABCDEFGHI";
    for (int c = 0; c < 9; ++c) {
        const Cell h = cell(sheet, letters[c] + QString("1"));
        QCOMPARE(h.text, headings[c]);
        const Style s = style(styles, h.style);
        QVERIFY2(s.font.contains("<b/>") && s.font.contains(R"(<color rgb="FFFFFFFF"/>)"),
                 qPrintable(s.font));
        // Only the six colour digits are compared, so an alpha prefix before them doesn't matter.
        QVERIFY2(s.fill.contains(R"(patternType="solid")") && s.fill.contains("15191E"), qPrintable(s.fill));
        QVERIFY2(s.xf.contains(R"(horizontal="center")"), qPrintable(s.xf));
    }
    // A tenth heading would stand in J1 if the column without a known heading had been exported.
    QVERIFY(!cell(sheet, "J1").exists);
    QVERIFY(!sheet.contains("note"));

    // Widths: the larger of 12 and the heading's length plus 2 (the writer adds its padding).
    const QList<int> widths{12, 12, 14, 20, 16, 20, 14, 12, 12};
    const QList<double> got = column_widths(sheet);
    QCOMPARE(got.size(), widths.size());
    // Rounding down removes the fraction that the padding adds.
    for (int c = 0; c < widths.size(); ++c)
        QCOMPARE(int(std::floor(got[c])), widths[c]);

    QVERIFY2(sheet.contains(R"(<pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/>)"),
             qPrintable(sheet.left(800)));

    // Values at full precision, shown through the number formats.
    QCOMPARE(cell(sheet, "A2").number, QString("12.34"));
    QCOMPARE(style(styles, cell(sheet, "A2").style).num_format, QString("0.00"));
    for (const QString col : {"B", "C", "D", "E", "F", "G"})
        QCOMPARE(style(styles, cell(sheet, col + "3").style).num_format, QString("0.0"));
    QCOMPARE(cell(sheet, "D4").number, QString("9.429999999999998"));
    QCOMPARE(cell(sheet, "G3").number, QString("8.99"));
    QCOMPARE(style(styles, cell(sheet, "H2").style).num_format, QString("General"));
    QCOMPARE(style(styles, cell(sheet, "I2").style).num_format, QString("General"));
    // Phases 2 and 1 have names. -1 has none, so the number itself is shown as text.
    QCOMPARE(cell(sheet, "H2").text, QString("Regelung"));
    QCOMPARE(cell(sheet, "H3").text, QString("Anfahren"));
    QCOMPARE(cell(sheet, "H4").text, QString("-1"));
    QCOMPARE(cell(sheet, "I3").number, QString("256"));
    // Three data rows below the heading end at row 4.
    QVERIFY(!cell(sheet, "A5").exists);
}

// Checks the placement of the three charts and then the XML of each one. The series refer to cells
// of the table sheet, so the expected ranges follow from the column order and row count of
// sample_table().
void TestExport::workbook_charts() {
    const QString drawing = member(full_, "xl/drawings/drawing1.xml");
    const QList<Frame> placed = frames(drawing);
    QCOMPARE(placed.size(), 3);
    // A chart is about 20.8 default rows high, so a step of 23 rows leaves a small gap between
    // them.
    const QList<int> rows{0, 23, 46}; // A1, A24, A47
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(placed[i].col, 0);
        QCOMPARE(placed[i].row, rows[i]);
        // One centimetre is 360000 EMU. The tolerance is just under one pixel (9525 EMU), as the
        // size may have been rounded to whole pixels.
        QVERIFY(std::abs(placed[i].width - 10800000) < 9525); // 30 cm
        QVERIFY(std::abs(placed[i].height - 3960000) < 9525); // 11 cm
    }

    struct Expected {
        QString title;
        QStringList names, colours, widths;
        QList<bool> dashed;
    };
    // Names are the heading cells of the plotted columns. The first series of a chart is a solid,
    // thicker line; a second one is thinner and dashed.
    const QList<Expected> charts{
        {"Zellenstrom [A]", {"$B$1", "$C$1"}, {"15191E", "7C8792"}, {"22000", "15000"}, {false, true}},
        {"Zellenspannung [V]", {"$D$1", "$E$1"}, {"1D5BD1", "D18A16"}, {"22000", "15000"}, {false, true}},
        {"Leistung [W]", {"$G$1"}, {"7A3DBF"}, {"22000"}, {false}},
    };
    for (int i = 0; i < 3; ++i) {
        const QString xml = member(full_, QString("xl/charts/chart%1.xml").arg(i + 1));
        const Expected& e = charts[i];
        QVERIFY(xml.contains("<c:scatterChart>"));
        // Compares the complete list of texts, so an additional axis title would make it longer
        // and fail.
        QCOMPARE(all(xml, R"(<a:t>([^<]*)</a:t>)"), (QStringList{e.title, "Zeit [s]"})); // no y axis title
        QCOMPARE(attr(xml, "c:style", "val"), QString("2"));
        QCOMPARE(attr(xml, "c:varyColors", "val"), QString("0"));
        const QStringList series = all(xml, R"(<c:ser>(.*?)</c:ser>)");
        QCOMPARE(series.size(), e.names.size());
        for (int s = 0; s < series.size(); ++s) {
            const QString& ser = series[s];
            QCOMPARE(first(ser, R"(<c:tx><c:strRef><c:f>([^<]*)</c:f>)"), "Messwerte!" + e.names[s]);
            QCOMPARE(first(ser, R"(<c:xVal><c:numRef><c:f>([^<]*)</c:f>)"), QString("Messwerte!$A$2:$A$4"));
            // Takes the column letter out of the reference: "$D$1" gives "D".
            const QString col = e.names[s].mid(1, 1);
            QCOMPARE(first(ser, R"(<c:yVal><c:numRef><c:f>([^<]*)</c:f>)"),
                     QString("Messwerte!$%1$2:$%1$4").arg(col));
            QCOMPARE(attr(ser, "a:ln", "w"), e.widths[s]);
            QCOMPARE(attr(first(ser, "<c:spPr>(.*?)</c:spPr>"), "a:srgbClr", "val"), e.colours[s]);
            // A solid line has no dash element at all, so an empty string is expected.
            QCOMPARE(attr(ser, "a:prstDash", "val"), e.dashed[s] ? QString("dash") : QString());
            QCOMPARE(attr(first(ser, "<c:marker>(.*?)</c:marker>"), "c:symbol", "val"), QString("none"));
            QVERIFY(!ser.contains(R"(<c:smooth val="1"/>)"));
        }
        // The time axis ends on whole seconds around the data: 12.34 goes down to 12 and 138.2 up
        // to 139.
        QCOMPARE(attr(xml, "c:min", "val"), QString("12"));
        QCOMPARE(attr(xml, "c:max", "val"), QString("139"));
        QCOMPARE(attrs(xml, "c:numFmt", "formatCode"), (QStringList{"0", "0.0"}));
        // Two entries, one for the gridlines of each axis.
        QCOMPARE(attrs(all(xml, "<c:majorGridlines>(.*?)</c:majorGridlines>").join(' '), "a:srgbClr", "val"),
                 (QStringList{"D5DAE0", "D5DAE0"}));
        QCOMPARE(attr(xml, "c:legendPos", "val"), QString("r"));
        QVERIFY(!xml.contains(R"(<c:delete val="1"/>)")); // both axes shown
    }
    QVERIFY(!members(full_).contains("xl/charts/chart4.xml"));
}

void TestExport::workbook_info() {
    const QString sheet = member(full_, "xl/worksheets/sheet3.xml");
    const QString styles = member(full_, "xl/styles.xml");
    // Row 7 is a blank separator. The loop checks its formats like those of the others, so its two
    // cells have to carry the label and value styles even without text.
    const QStringList labels{"Testreihe",  "Aufgenommen",  "Dauer",
                             "Messpunkte", "Erstellt mit", "Exportiert",
                             "",           "Zustand",      "Statuswort"};
    for (int r = 0; r < 9; ++r) {
        const Cell label = cell(sheet, QString("A%1").arg(r + 1));
        QCOMPARE(label.text, labels[r]);
        QVERIFY(style(styles, label.style).font.contains("<b/>"));
        const Style value = style(styles, cell(sheet, QString("B%1").arg(r + 1)).style);
        QVERIFY2(value.xf.contains(R"(vertical="top")") && value.xf.contains(R"(wrapText="1")"),
                 qPrintable(value.xf));
    }
    QCOMPARE(cell(sheet, "B1").text, QString("Prüfung <1> & \"2\""));
    QCOMPARE(cell(sheet, "B2").text, QString("14.11.2023 22:13:20"));
    // 138.2 - 12.34 is 125.86 s, shown as 2 minutes and 5 seconds with the fraction cut off, not
    // rounded.
    QCOMPARE(cell(sheet, "B3").text, QString("2:05 min"));
    QCOMPARE(cell(sheet, "B4").number, QString("3"));
    QCOMPARE(cell(sheet, "B5").text, QString("Velmora-Prüfstand"));
    // The export time is the current time, so only its form can be checked.
    QVERIFY(
        QRegularExpression(R"(^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d$)").match(cell(sheet, "B6").text).hasMatch());
    QCOMPARE(cell(sheet, "B7").text, QString());
    QCOMPARE(
        cell(sheet, "B8").text,
        QString("Bereit = Zelle stromlos; Anfahren = Strom wird aufgebaut; Regelung = Strom wird gehalten"));
    QCOMPARE(cell(sheet, "B9").text,
             QString("Rohe Statusbits der Platine: Bit 7 Messfehler, Bit 8 Überstrom, "
                     "Bit 5 Handbetrieb, Bit 3 Komm.-Ausfall"));
    const QList<double> widths = column_widths(sheet);
    QCOMPARE(widths.size(), 2);
    // The conversion to int cuts off the padding fraction.
    QCOMPARE(int(widths[0]), 22);
    QCOMPARE(int(widths[1]), 48);
}

// initTestCase took over the locale of the environment, which may write decimals with a comma.
// setlocale with a null pointer only queries, and the answer is copied into a QByteArray because a
// later setlocale call may overwrite the returned string.
void TestExport::workbook_keeps_numbers_c_locale() {
    // The export writes points under any locale, and leaves the process locale as it was.
    const QByteArray before = std::setlocale(LC_NUMERIC, nullptr);
    const QString dest = dir_.filePath("locale.xlsx");
    write_run(dest, channel_table({{0.3, 1.25, 0, 0, 0, 0, 0, 0, 0}, {1.5, 2.75, 0, 0, 0, 0, 0, 0, 0}}));
    QCOMPARE(QByteArray(std::setlocale(LC_NUMERIC, nullptr)), before);
    const QString sheet = member(dest, "xl/worksheets/sheet1.xml");
    QCOMPARE(cell(sheet, "A2").number, QString("0.3"));
    QCOMPARE(cell(sheet, "B3").number, QString("2.75"));
    // A decimal comma in a value or an axis limit would make the XML numbers invalid.
    QVERIFY(!sheet.contains(QRegularExpression(R"(<v>\d+,\d+</v>)")));
    QVERIFY(!member(dest, "xl/charts/chart1.xml").contains(QRegularExpression(R"(val="\d+,\d+")")));
}

void TestExport::few_rows_data() {
    QTest::addColumn<int>("rows");
    QTest::newRow("no rows") << 0;
    QTest::newRow("one row") << 1;
}

// A line needs two points. With fewer rows the chart sheet holds one sentence and no drawing,
// while the table headings and the Info sheet are written as usual. No meta is passed, so the name
// in B1 stays blank.
void TestExport::few_rows() {
    QFETCH(int, rows);
    QList<PhysRow> data;
    for (int i = 0; i < rows; ++i)
        data << PhysRow{5.0, 1, 1, 1, 1, 1, 1, 2, 0};
    const QString dest = dir_.filePath(QString("few%1.xlsx").arg(rows));
    write_run(dest, channel_table(data));
    const QString charts = member(dest, "xl/worksheets/sheet2.xml");
    QCOMPARE(cell(charts, "A1").text, QString("Zu wenige Messpunkte für ein Diagramm."));
    QVERIFY(!members(dest).join(' ').contains("xl/drawings/"));
    const QString info = member(dest, "xl/worksheets/sheet3.xml");
    QCOMPARE(cell(info, "B3").text, QString("0.0 s"));
    QCOMPARE(cell(info, "B4").number, QString::number(rows));
    QCOMPARE(cell(info, "B1").text, QString());
    QCOMPARE(cell(member(dest, "xl/worksheets/sheet1.xml"), "A1").text, QString("Zeit [s]"));
}

// Without a time column there is nothing to plot against, so no chart is drawn. The sentence about
// too few points is missing because there are three rows.
void TestExport::without_time() {
    Table t;
    t.columns = {"cell_current", "cell_voltage"};
    for (int i = 0; i < 3; ++i)
        t.add_row(std::array<Value, 2>{Value::real(i), Value::real(2 * i)});
    const QString dest = dir_.filePath("no-t.xlsx");
    write_run(dest, t);
    QVERIFY(member(dest, "xl/worksheets/sheet2.xml").contains("<sheetData/>")); // no sentence either
    QVERIFY(!members(dest).join(' ').contains("xl/drawings/"));
    // The exported columns close up to the left: without t, current takes column A and voltage
    // column B.
    QCOMPARE(cell(member(dest, "xl/worksheets/sheet1.xml"), "B1").text, QString("Zellenspannung [V]"));
    QCOMPARE(cell(member(dest, "xl/worksheets/sheet3.xml"), "B3").text, QString("0.0 s"));
}

void TestExport::partial_charts() {
    // Only t and power: the current and voltage charts have no series and are not placed.
    Table t;
    // The columns are in reverse order on purpose: in the workbook t still comes first, so power
    // ends up in column B.
    t.columns = {"power", "t"};
    for (int i = 0; i < 4; ++i)
        t.add_row(std::array<Value, 2>{Value::real(i * 1.5), Value::real(100.0 + i * 30)});
    const QString dest = dir_.filePath("power.xlsx");
    write_run(dest, t);
    const QList<Frame> placed = frames(member(dest, "xl/drawings/drawing1.xml"));
    QCOMPARE(placed.size(), 1);
    // The power chart comes third in a full workbook. Alone it moves up to the first row and
    // becomes chart1.xml, leaving no gap.
    QCOMPARE(placed[0].row, 0);
    const QString xml = member(dest, "xl/charts/chart1.xml");
    QCOMPARE(first(xml, R"(<a:t>([^<]*)</a:t>)"), QString("Leistung [W]"));
    QCOMPARE(first(xml, R"(<c:tx><c:strRef><c:f>([^<]*)</c:f>)"), QString("Messwerte!$B$1"));
    // The times 100 to 190 are whole already, so the limits are the data's own ends and get no
    // extra second.
    QCOMPARE(attr(xml, "c:min", "val"), QString("100"));
    QCOMPARE(attr(xml, "c:max", "val"), QString("190"));

    // Current without setpoint, voltage without breakthrough: one series each, at A1 and A24.
    Table u;
    u.columns = {"t", "cell_current", "cell_voltage"};
    // The times are -2.5, -1.5 and -0.5. Limits of -3 and 0 show that the start is rounded down
    // and not towards zero, which would give -2.
    for (int i = 0; i < 3; ++i)
        u.add_row(std::array<Value, 3>{Value::real(-2.5 + i), Value::real(1), Value::real(2)});
    const QString dest2 = dir_.filePath("two.xlsx");
    write_run(dest2, u);
    const QList<Frame> two = frames(member(dest2, "xl/drawings/drawing1.xml"));
    QCOMPARE(two.size(), 2);
    QCOMPARE(two[1].row, 23);
    for (int i = 1; i <= 2; ++i) {
        const QString c = member(dest2, QString("xl/charts/chart%1.xml").arg(i));
        // The pattern has no capture group; only the number of matches counts here.
        QCOMPARE(all(c, R"(<c:ser>)").size(), 1);
        QCOMPARE(attr(c, "a:ln", "w"), QString("22000"));
        QCOMPARE(attr(c, "c:min", "val"), QString("-3"));
        QCOMPARE(attr(c, "c:max", "val"), QString("0"));
    }
}

// When all rows share one time, rounding gives 5 for both limits. The upper one has to be raised
// to 6, as an axis of zero length can't be drawn.
void TestExport::one_instant() {
    const QString dest = dir_.filePath("instant.xlsx");
    write_run(dest, channel_table({{5.0, 1, 1, 1, 1, 1, 1, 0, 0}, {5.0, 2, 1, 1, 1, 1, 1, 0, 0}}));
    const QString xml = member(dest, "xl/charts/chart1.xml");
    QCOMPARE(attr(xml, "c:min", "val"), QString("5"));
    QCOMPARE(attr(xml, "c:max", "val"), QString("6"));
}

void TestExport::special_values() {
    Table t;
    t.columns = channel_names();
    const double inf = std::numeric_limits<double>::infinity();
    // The phase and the status come as reals here. 2.7 is accepted as a phase and 4.0 as a status
    // word, since its value is whole.
    t.add_row(std::array<Value, 9>{Value::real(0.0), Value::other(), Value::real(inf), Value::real(1),
                                   Value::real(1), Value::real(1), Value::real(1), Value::real(2.7),
                                   Value::real(4.0)});
    t.add_row(std::array<Value, 9>{Value::real(70.0), Value::real(1), Value::real(1), Value::real(1),
                                   Value::real(1), Value::real(1), Value::real(1), Value::real(-1.5),
                                   Value::integer(65535)});
    t.add_row(std::array<Value, 9>{Value::real(70.5), Value::real(1), Value::real(1), Value::real(1),
                                   Value::real(1), Value::real(1), Value::real(1), Value::other(),
                                   Value::integer(1)});
    const QString dest = dir_.filePath("special.xlsx");
    write_run(dest, t);
    const QString sheet = member(dest, "xl/worksheets/sheet1.xml");
    QVERIFY(!cell(sheet, "B2").exists); // a value that is not a number leaves the cell empty
    // A number cell can't hold infinity, so it is written as text.
    QCOMPARE(cell(sheet, "C2").text, QString("inf"));
    QCOMPARE(cell(sheet, "H2").text, QString("Regelung")); // 2.7 truncated to 2
    QCOMPARE(cell(sheet, "I2").number, QString("4"));
    // Cut to an integer this would be -1, which has no name, so the original value is shown
    // unchanged.
    QCOMPARE(cell(sheet, "H3").text, QString("-1.5"));
    QCOMPARE(cell(sheet, "I3").number, QString("65535"));
    QVERIFY(!cell(sheet, "H4").exists);
    // 70.5 s is 1 minute and 10 seconds with the half second dropped.
    QCOMPARE(cell(member(dest, "xl/worksheets/sheet3.xml"), "B3").text, QString("1:10 min"));
}

void TestExport::refused_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<Value>("value");
    QTest::addColumn<bool>("short_row");
    QTest::addColumn<QString>("message");
    // The row loses its last value, which is the one for "status"; the replacement in column 0 is
    // an ordinary number and plays no part.
    QTest::newRow("row too short") << 0 << Value::real(1) << true << "row 2 has no value for \"status\"";
    // Value{} stands for a missing value and is refused. Value::other(), a value that is there but
    // isn't a number, only leaves a measured channel's cell empty, as special_values checks.
    QTest::newRow("missing value") << 3 << Value{} << false << "row 2 has no value for \"cell_voltage\"";
    QTest::newRow("status with fraction")
        << 8 << Value::real(2.5) << false << "row 2: the status word \"2.5\"";
    QTest::newRow("status not a number") << 8 << Value::other() << false << "row 2: the status word";
    QTest::newRow("status not finite")
        << 8 << Value::real(std::nan("")) << false << "row 2: the status word \"nan\"";
    // The number is whole but far beyond the range of a 64-bit integer.
    QTest::newRow("status too large") << 8 << Value::integer(1e300) << false << "row 2: the status word";
}

// A refused workbook export has to throw with a message naming the row, leave an earlier file at
// the destination untouched and leave no temporary file behind.
void TestExport::refused() {
    QFETCH(int, column);
    QFETCH(Value, value);
    QFETCH(bool, short_row);
    QFETCH(QString, message);
    QTemporaryDir out;
    Table t;
    t.columns = channel_names();
    // A valid first row, so that the messages have to name row 2, counted from one without the
    // heading.
    t.add_row(PhysRow{1, 1, 1, 1, 1, 1, 1, 0, 0});
    std::array<Value, 9> row{Value::real(2), Value::real(1),    Value::real(1),
                             Value::real(1), Value::real(1),    Value::real(1),
                             Value::real(1), Value::integer(0), Value::integer(0)};
    row[std::size_t(column)] = value;
    t.add_row(std::span<const Value>(row.data(), short_row ? 8 : 9));
    const QString dest = out.filePath("alt.xlsx");
    {
        // The inner scope closes the file, so its content is on disk before the export runs.
        QFile f(dest);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("the previous export");
    }
    try {
        write_run(dest, t);
        QFAIL("exported a table that lacks a value");
    } catch (const ExportError& e) {
        // Only the start is compared, as some rows give just the beginning of the message.
        QVERIFY2(QString::fromUtf8(e.what()).startsWith(message), e.what());
    }
    QCOMPARE(read_all(dest), QByteArray("the previous export"));
    // The Hidden flag makes a leftover temporary file show up even if its name begins with a dot.
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"alt.xlsx"});
    // CSV writes such rows as they are.
    write_run(out.filePath("alt.csv"), t);
    QVERIFY(QFile::exists(out.filePath("alt.csv")));
}

// Both formats have to report a destination they can't write as an ExportError, whether its folder
// is missing or a folder occupies the name. The final listing asks for files only, so the folder
// made here doesn't count and a leftover temporary file would.
void TestExport::unwritable_destination() {
    QTemporaryDir out;
    for (const QString name : {"missing/a.xlsx", "missing/a.csv"}) {
        const QString dest = out.filePath(name);
        QVERIFY_THROWS_EXCEPTION(ExportError, write_run(dest, channel_table({{1, 1, 1, 1, 1, 1, 1, 0, 0}})));
    }
    QVERIFY(QDir(out.path()).mkdir("taken.xlsx")); // a folder where the file should go
    QVERIFY_THROWS_EXCEPTION(ExportError, write_run(out.filePath("taken.xlsx"), channel_table({})));
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
}

// Goes the full way from a stored run to a workbook: save_run returns the path of the run file,
// and export_run takes name, time and rows from it.
void TestExport::export_stored_run() {
    QTemporaryDir runs;
    const QString run = save_run(
        "Gespeichert 1", channel_table({{12.34, 1, 1, 1, 1, 1, 1, 2, 0}, {138.2, 1, 1, 1, 1, 1, 1, 2, 0}}),
        runs.path(), 1700000000.5);
    const QString dest = runs.filePath("export.xlsx");
    QCOMPARE(export_run(run, dest), dest);
    const QString info = member(dest, "xl/worksheets/sheet3.xml");
    QCOMPARE(cell(info, "B1").text, QString("Gespeichert 1"));
    QCOMPARE(cell(info, "B2").text, QString("14.11.2023 22:13:20"));
    QCOMPARE(cell(info, "B3").text, QString("2:05 min"));
    QCOMPARE(attr(member(dest, "xl/charts/chart2.xml"), "c:max", "val"), QString("139"));
    // Without "created" the Info sheet shows "created_iso" as it stands.
    const QString foreign = runs.filePath("fremd.json");
    QFile f(foreign);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // A name given as a number is shown as its text, and a "created" of 0 counts as not given. The
    // two rows hold times 1 and 2, hence the duration of 1.0 s.
    f.write(
        R"({"meta": {"name": 7, "created": 0, "created_iso": "gestern"}, "columns": ["t"], "rows": [[1], [2]]})");
    // Closing flushes the text to disk before export_run opens the file.
    f.close();
    const QString dest2 = runs.filePath("fremd.xlsx");
    export_run(foreign, dest2);
    const QString info2 = member(dest2, "xl/worksheets/sheet3.xml");
    QCOMPARE(cell(info2, "B1").text, QString("7"));
    QCOMPARE(cell(info2, "B2").text, QString("gestern"));
    QCOMPARE(cell(info2, "B3").text, QString("1.0 s"));
    // A run that can't be read throws RunError, which tells it apart from a failure to write the
    // export.
    QVERIFY_THROWS_EXCEPTION(RunError, export_run(runs.filePath("missing.json"), dest2));
}

// Wrapped text on the Info sheet needs a row tall enough for all its lines: neither LibreOffice
// nor Excel grows a row of a file written elsewhere, so with the default height the lines of
// a legend run over each other. Line counts as LibreOffice wraps the text in the 48-unit column.
void TestExport::info_row_heights_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("lines");
    QTest::newRow("Zustand") << "kurz" << 8 << 2;
    QTest::newRow("Statuswort") << "kurz" << 9 << 3;
    QTest::newRow("short name stays one line") << "kurz" << 1 << 1;
    QTest::newRow("facts stay one line") << "kurz" << 3 << 1;
    // No place to break between words: 255 characters at 48 to a line make 6 lines.
    QTest::newRow("255-byte name") << QString(255, QLatin1Char('x')) << 1 << 6;
    // 61 characters need two lines. The "%1" is part of the name and has to pass through the
    // export unchanged.
    QTest::newRow("name of words") << QString("Lauf %1 mit 1.5A und Überstrom, zweiter Versuch am Nachmittag")
                                   << 1 << 2;
    QTest::newRow("name with a line break") << QString("Lauf\nzweiter Teil") << 1 << 2;
    // Capitals are wider than the digits a column's width counts: 40 of them overrun a line.
    QTest::newRow("name in capitals") << QString(40, QLatin1Char('W')) << 1 << 2;
    // 131 characters would fit in 3 lines if counted as digits. The expected 6 lines, two words on
    // each, show that the height has to follow the width of the letters.
    QTest::newRow("words in capitals") << QString("WMWMWMWMWM ").repeated(12).trimmed() << 1 << 6;
}

void TestExport::info_row_heights() {
    QFETCH(QString, name);
    QFETCH(int, row);
    QFETCH(int, lines);
    QTemporaryDir out;
    const QString dest = out.filePath("info.xlsx");
    ExportMeta meta;
    meta.name = name;
    write_run(dest, channel_table({{0, 1, 1, 1, 1, 1, 1, 0, 0}}), meta);
    const QString sheet = member(dest, "xl/worksheets/sheet3.xml");
    const QString element = row_element(sheet, row);
    QVERIFY2(!element.isEmpty(), qPrintable(sheet.left(600)));
    // A single line must leave the row without a height of its own.
    if (lines == 1) {
        QVERIFY2(!element.contains("customHeight"), qPrintable(element)); // the default height
        return;
    }
    QVERIFY2(element.contains(R"(customHeight="1")"), qPrintable(element));
    // Three lines, for example, allow a height from 45 to 60 points.
    const double height = attr(element, "row", "ht").toDouble();
    // At least one default row (15 pt) per line, and not more than one line to spare.
    QVERIFY2(height >= lines * 15.0, qPrintable(element));
    QVERIFY2(height <= (lines + 1) * 15.0, qPrintable(element));
}

// A new export gets the mode any new file gets under the umask (not the private mode of a
// temporary file); an export that replaces a file keeps that file's mode.
void TestExport::file_modes_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("old_mode"); // -1: no file there before
    QTest::addColumn<int>("mode");
    for (const char* file : {"lauf.csv", "lauf.xlsx"}) {
        // New files start from 0666 with the mask bits removed: 022 gives 0644 and 077 gives 0600.
        QTest::addRow("%s new, umask 022", file) << file << 0022 << -1 << 0644;
        QTest::addRow("%s new, umask 077", file) << file << 0077 << -1 << 0600;
        // 0664 under umask 077 can't come from creating a file, so the old mode has to be applied
        // explicitly.
        QTest::addRow("%s replaces 0664, umask 077", file) << file << 0077 << 0664 << 0664;
        QTest::addRow("%s replaces 0600, umask 022", file) << file << 0022 << 0600 << 0600;
        QTest::addRow("%s replaces 0640, umask 022", file) << file << 0022 << 0640 << 0640;
    }
    // The longest name a folder takes (255 bytes): the temporary name beside it must fit too.
    QTest::newRow("255-byte name.xlsx") << QString(125, QChar(0xE4)) + ".xlsx" << 0022 << -1 << 0644;
    QTest::newRow("254-byte name.csv, replacing")
        << QString(125, QChar(0xE4)) + ".csv" << 0077 << 0640 << 0640;
}

void TestExport::file_modes() {
    QFETCH(QString, file);
    QFETCH(int, mask);
    QFETCH(int, old_mode);
    QFETCH(int, mode);
    QTemporaryDir out;
    const QString dest = out.filePath(file);
    if (old_mode >= 0) {
        QFile f(dest);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("the previous export");
        f.close();
        // Sets the mode explicitly, because the one the file was created with depends on the umask
        // of whoever runs the tests.
        QCOMPARE(::chmod(QFile::encodeName(dest).constData(), mode_t(old_mode)), 0);
    }
    {
        // The scope covers the export alone; the old mask is back before the checks.
        const Umask scoped{mode_t(mask)};
        write_run(dest, channel_table({{0, 1, 1, 1, 1, 1, 1, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 0, 0}}));
    }
    QVERIFY(read_all(dest) != "the previous export");
    // Compared as octal strings so that a failure prints the modes in their usual form.
    QCOMPARE(QString::number(mode_of(dest), 8), QString::number(mode, 8));
    // The destination has to be the only file left, with no temporary one beside it.
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{file});
}

// A run file from another tool may hold text, null, true or a list where a number belongs.
// CSV writes each value as it is in the row; the workbook shows text as text, leaves a null
// empty, and still refuses a status word that is no integer.
// A destination that is a link, even the user's own to a file of theirs, is replaced by the
// export itself: nothing is written through the link (it may have been planted in a shared
// folder), the linked file keeps its bytes, and the new export gets the umask's mode.
void TestExport::export_over_link() {
    QTemporaryDir out;
    const QString linked = out.filePath("eigene.csv");
    QFile f(linked);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("kept");
    f.close();
    // 0664 differs from the 0600 the new export should get, so the two modes at the end show which
    // file was changed.
    QCOMPARE(::chmod(QFile::encodeName(linked).constData(), 0664), 0);
    const QString dest = out.filePath("lauf.csv");
    QVERIFY(QFile::link(linked, dest));
    {
        const Umask scoped{mode_t(0077)};
        write_run(dest, channel_table({{0, 1, 1, 1, 1, 1, 1, 0, 0}}));
    }
    QCOMPARE(read_all(linked), QByteArray("kept"));
    // Has to be checked on its own, because reading the file and its mode would both follow a
    // link.
    QVERIFY(!QFileInfo(dest).isSymLink());
    QVERIFY(read_all(dest).startsWith("t,"));
    QCOMPARE(QString::number(mode_of(dest), 8), QString("600"));
    QCOMPARE(QString::number(mode_of(linked), 8), QString("664"));
}

void TestExport::foreign_values_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<QByteArray>("json");  // the value as the foreign file holds it
    QTest::addColumn<QByteArray>("field"); // the CSV field
    QTest::addColumn<QString>("shown");    // the workbook cell's text, empty: no cell
    QTest::addColumn<QString>("refusal");  // the workbook export's error, empty: none
    QTest::newRow("text") << int(CH_CELL_CURRENT) << QByteArray(R"("n/a")") << QByteArray("n/a") << "n/a"
                          << "";
    // The JSON text is 1,5 "ca."; in CSV the comma forces quotes around the field and the inner
    // quotes are doubled, while the workbook shows the plain text.
    QTest::newRow("text needing quotes") << int(CH_CELL_VOLTAGE) << QByteArray(R"("1,5 \"ca.\"")")
                                         << QByteArray(R"("1,5 ""ca.""")") << "1,5 \"ca.\""
                                         << "";
    QTest::newRow("text with a line break")
        << int(CH_POWER) << QByteArray(R"("a\nb")") << QByteArray("\"a\nb\"") << "a\nb"
        << "";
    QTest::newRow("umlauts") << int(CH_SETPOINT) << QByteArray(R"("Überlauf")") << QByteArray("Überlauf")
                             << "Überlauf"
                             << "";
    // A text with a QString placeholder has to come through unchanged, without being taken for one
    // when strings are put together.
    QTest::newRow("format marker") << int(CH_T) << QByteArray(R"("Lauf %1")") << QByteArray("Lauf %1")
                                   << "Lauf %1"
                                   << "";
    // Empty text and null look the same in both formats: an empty CSV field and no cell in the
    // workbook.
    QTest::newRow("empty text") << int(CH_CELL_CURRENT) << QByteArray(R"("")") << QByteArray() << ""
                                << "";
    QTest::newRow("null") << int(CH_CELL_CURRENT) << QByteArray("null") << QByteArray() << ""
                          << "";
    QTest::newRow("true") << int(CH_BREAKTHROUGH) << QByteArray("true") << QByteArray("true") << "true"
                          << "";
    // The two spaces in the file become one in the output, so a list is written anew from the
    // parsed value and not copied from the source text.
    QTest::newRow("list") << int(CH_CTRL_VOLTAGE) << QByteArray("[1,  2]") << QByteArray(R"("[1, 2]")")
                          << "[1, 2]"
                          << "";
    QTest::newRow("phase as text") << int(CH_REG_PHASE) << QByteArray(R"("Regelung?")")
                                   << QByteArray("Regelung?") << "Regelung?"
                                   << "";
    QTest::newRow("phase null") << int(CH_REG_PHASE) << QByteArray("null") << QByteArray() << ""
                                << "";
    QTest::newRow("phase object") << int(CH_REG_PHASE) << QByteArray(R"({"p": 2})")
                                  << QByteArray(R"("{""p"": 2}")") << R"({"p": 2})"
                                  << "";
    // CSV takes the text as it is, but the workbook is refused because the status word has to be
    // an integer.
    QTest::newRow("status as text") << int(CH_STATUS) << QByteArray(R"("0x10")") << QByteArray("0x10") << ""
                                    << R"(row 1: the status word "0x10" is not an integer)";
    QTest::newRow("status with a marker")
        << int(CH_STATUS) << QByteArray(R"("%2 %1")") << QByteArray("%2 %1") << ""
        << R"(row 1: the status word "%2 %1" is not an integer)";
    // The message names the value "null" although the CSV field is empty.
    QTest::newRow("status null") << int(CH_STATUS) << QByteArray("null") << QByteArray() << ""
                                 << R"(row 1: the status word "null" is not an integer)";
}

// Puts one foreign value into an otherwise ordinary row and exports the same run file to both
// formats.
void TestExport::foreign_values() {
    QFETCH(int, column);
    QFETCH(QByteArray, json);
    QFETCH(QByteArray, field);
    QFETCH(QString, shown);
    QFETCH(QString, refusal);
    QTemporaryDir out;
    // The values are in the order of the "columns" list written below, so a channel constant can
    // serve as the index.
    QList<QByteArray> values{"1.5", "2.0", "2.0", "1.0", "0.5", "3.0", "4.0", "2", "0"};
    values[column] = json;
    const QString run = out.filePath("fremd.json");
    {
        QFile f(run);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The file is put together by hand so that the foreign value stands in it exactly as
        // given.
        f.write(R"({"meta": {"name": "fremd"}, "columns": ["t", "cell_current", "setpoint", "cell_voltage", )"
                R"("breakthrough", "ctrl_voltage", "power", "reg_phase", "status"], "rows": [[)" +
                values.join(", ") + "]]}");
    }

    // Here 2.0 keeps its decimal point, whereas the workbook check further down expects "2" for
    // the same value.
    QList<QByteArray> fields{"1.5", "2.0", "2.0", "1.0", "0.5", "3.0", "4.0", "2", "0"};
    fields[column] = field;
    export_run(run, out.filePath("fremd.csv"));
    QCOMPARE(read_all(out.filePath("fremd.csv")),
             QByteArray("t,cell_current,setpoint,cell_voltage,breakthrough,ctrl_voltage,power,reg_phase,"
                        "status\r\n") +
                 fields.join(',') + "\r\n");

    const QString book = out.filePath("fremd.xlsx");
    if (!refusal.isEmpty()) {
        try {
            export_run(run, book);
            QFAIL("exported a status word that is no integer");
        } catch (const ExportError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), refusal);
        }
        // A refused export must not leave a new or half-written workbook.
        QVERIFY(!QFile::exists(book));
        return;
    }
    export_run(run, book);
    const QString sheet = member(book, "xl/worksheets/sheet1.xml");
    // Channel 0 is column A, and the single data row stands in row 2 below the headings.
    const QString ref = QString(QChar('A' + column)) + "2";
    const Cell c = cell(sheet, ref);
    if (shown.isEmpty()) {
        QVERIFY2(!c.exists, qPrintable(sheet));
    } else {
        QVERIFY2(c.exists, qPrintable(sheet));
        QCOMPARE(c.text, shown);
        // A foreign value has to be stored as text, never in a number element.
        QVERIFY(c.number.isEmpty());
    }
    // The other cells keep their numbers and the phase its name.
    const QStringList numbers{"1.5", "2", "2", "1", "0.5", "3", "4"};
    for (int other = 0; other < 7; ++other)
        if (other != column) QCOMPARE(cell(sheet, QString(QChar('A' + other)) + "2").number, numbers[other]);
    if (column != CH_REG_PHASE) QCOMPARE(cell(sheet, "H2").text, QString("Regelung"));
}

// Creates an application object without a GUI, so the tests need no display. The class is declared
// in this source file, so its generated moc code has to be included here as well.
QTEST_GUILESS_MAIN(TestExport)
#include "test_export.moc"
