// The workbook export: "Messwerte" (the samples), "Diagramme" (three scatter charts against
// time) and "Info" (facts about the run), written with libxlsxwriter.
//
// Two things the writer does not do by itself are done here:
// - It formats numbers with the C library's printf, which follows LC_NUMERIC; under a German
//   locale it would write "0,3" into the sheet. The calling thread is switched to the C
//   numeric locale for the write.
// - It rounds chart line widths to quarter points, and it leaves the default chart style and
//   the per-point colouring implicit. The finished file's chart parts are rewritten with the
//   exact widths (22000 and 15000 EMU) and both settings spelled out.

#include "runs/xlsx.h"
#include "runs/export.h"
#include "runs/runs.h"

#include "link/registers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <xlsxwriter.h>
#include <zlib.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <locale.h>
#include <map>

namespace kelvra {

namespace {

constexpr const char* DATA_SHEET = "Messwerte";
constexpr const char* CHART_SHEET = "Diagramme";
constexpr const char* INFO_SHEET = "Info";
constexpr const char* TOO_FEW_ROWS = "Zu wenige Messpunkte für ein Diagramm.";
constexpr lxw_color_t WHITE = 0xFFFFFF;
constexpr lxw_color_t HEADING_FILL = 0x15191E; // colour token `text`
constexpr lxw_color_t GRID = 0xD5DAE0;
constexpr int MEASURED_EMU = 22000;  // about 1.73 pt
constexpr int REFERENCE_EMU = 15000; // about 1.18 pt
constexpr double EMU_PER_POINT = 12700.0;
// The writer sizes charts as a scale of 480 x 288 pixels at 96 pixels per inch.
constexpr double CHART_X_SCALE = 30.0 / 2.54 * 96.0 / 480.0; // 30 cm wide
constexpr double CHART_Y_SCALE = 11.0 / 2.54 * 96.0 / 288.0; // 11 cm high
constexpr int CHART_ROWS = 23;
constexpr double MAX_EXACT_INTEGER = 9007199254740992.0; // 2^53
constexpr int MAX_CELL_TEXT = 32767;
constexpr int INFO_VALUE_WIDTH = 48; // character units of the Info sheet's value column
// A column's width counts digits of the default font; a line of the value column holds that
// many digit widths (see glyph_width for the letters wider than a digit).
constexpr double INFO_LINE_DIGITS = INFO_VALUE_WIDTH;
constexpr double LINE_POINTS = 15.0;     // height of one line of the default font, as a default row
constexpr double MAX_ROW_POINTS = 409.0; // the tallest row a spreadsheet takes

// Keeps LC_NUMERIC at "C" for the calling thread while it lives, whatever the process locale.
class CNumbers {
public:
    CNumbers() {
#if defined(_WIN32)
        old_mode_ = _configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
        const char* current = std::setlocale(LC_NUMERIC, nullptr);
        saved_ = current ? current : "C";
        std::setlocale(LC_NUMERIC, "C");
#else
        const locale_t base = duplocale(uselocale(locale_t(nullptr)));
        if (!base) return;
        numeric_c_ = newlocale(LC_NUMERIC_MASK, "C", base);
        if (!numeric_c_) {
            freelocale(base);
            return;
        }
        previous_ = uselocale(numeric_c_);
#endif
    }
    ~CNumbers() {
#if defined(_WIN32)
        std::setlocale(LC_NUMERIC, saved_.c_str());
        _configthreadlocale(old_mode_);
#else
        if (!numeric_c_) return;
        uselocale(previous_);
        freelocale(numeric_c_);
#endif
    }
    CNumbers(const CNumbers&) = delete;
    CNumbers& operator=(const CNumbers&) = delete;

private:
#if defined(_WIN32)
    int old_mode_ = 0;
    std::string saved_;
#else
    locale_t numeric_c_ = locale_t(nullptr);
    locale_t previous_ = locale_t(nullptr);
#endif
};

// Where each channel comes from in the table and where it goes in the workbook.
struct Layout {
    std::array<int, CHANNEL_COUNT> source{};    // column in the table, or -1
    std::array<int, CHANNEL_COUNT> sheet_col{}; // column on "Messwerte", or -1
    std::vector<Channel> present;               // in HEADINGS order
    bool has(Channel ch) const { return sheet_col[std::size_t(ch)] >= 0; }
};

Layout layout_of(const Table& table) {
    Layout l;
    l.source.fill(-1);
    l.sheet_col.fill(-1);
    for (qsizetype i = 0; i < table.columns.size(); ++i) {
        const int ch = channel_index(table.columns[i]);
        if (ch >= 0 && l.source[std::size_t(ch)] < 0) l.source[std::size_t(ch)] = int(i);
    }
    for (const Heading& h : HEADINGS) {
        if (l.source[std::size_t(h.channel)] < 0) continue;
        l.sheet_col[std::size_t(h.channel)] = int(l.present.size());
        l.present.push_back(h.channel);
    }
    return l;
}

bool is_integer(const Value& v) {
    return v.is_number() && std::isfinite(v.number) && v.number == std::trunc(v.number) &&
           std::fabs(v.number) <= MAX_EXACT_INTEGER;
}

const Value& cell(const Table& table, std::size_t r, const Layout& l, Channel ch) {
    return table.row(r)[std::size_t(l.source[std::size_t(ch)])];
}

// The value's own text: a number as the CSV writes it, a foreign file's text as it stands,
// nothing for a null.
std::string own_text(const Table& table, const CellTexts& texts, std::size_t r, const Layout& l, Channel ch) {
    const Value& v = cell(table, r, l, ch);
    if (v.is_number()) return runfile::value_text(v);
    const auto text = texts.at(r, std::size_t(l.source[std::size_t(ch)]));
    return text ? std::string(*text) : std::string();
}

// Every row must hold a value for every present channel, and the status word an integer.
void check_rows(const Table& table, const CellTexts& texts, const Layout& l) {
    for (std::size_t r = 0; r < table.row_count(); ++r) {
        const auto row = table.row(r);
        for (const Channel ch : l.present) {
            const auto at = std::size_t(l.source[std::size_t(ch)]);
            if (at >= row.size() || row[at].kind == Value::Kind::Missing)
                throw ExportError(QStringLiteral("row %1 has no value for \"%2\"")
                                      .arg(r + 1)
                                      .arg(channel_name(ch))
                                      .toStdString());
            if (ch == CH_STATUS && !is_integer(row[at])) {
                const auto text = texts.at(r, at);
                const std::string shown =
                    row[at].is_number() ? runfile::value_text(row[at]) : std::string(text.value_or("null"));
                throw ExportError(QStringLiteral("row %1: the status word \"%2\" is not an integer")
                                      .arg(QString::number(r + 1), QString::fromStdString(shown))
                                      .toStdString());
            }
        }
    }
}

// Text as a cell may hold it: no control characters but tab and line breaks, within the
// length a cell takes.
std::string cell_text(const QString& text) {
    QString clean;
    clean.reserve(text.size());
    for (const QChar c : text)
        if (c.unicode() >= 0x20 || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            clean += c;
    if (clean.size() > MAX_CELL_TEXT) clean.truncate(MAX_CELL_TEXT);
    return clean.toStdString();
}

std::string column_letters(int col) {
    std::string s;
    for (int c = col + 1; c > 0; c = (c - 1) / 26)
        s.insert(s.begin(), char('A' + (c - 1) % 26));
    return s;
}

// Time of the first and last row when there are rows and a `t` column, else 0.0 and 0.0.
std::pair<double, double> time_span(const Table& table, const Layout& l) {
    if (table.row_count() == 0 || !l.has(CH_T)) return {0.0, 0.0};
    const Value& a = cell(table, 0, l, CH_T);
    const Value& b = cell(table, table.row_count() - 1, l, CH_T);
    const double first = a.is_number() && std::isfinite(a.number) ? a.number : 0.0;
    const double last = b.is_number() && std::isfinite(b.number) ? b.number : 0.0;
    return {first, last};
}

// The width of a character in digits of the default font, rounded up: lower-case text is
// about as wide as digits, capitals are wider, and "W" and "M" nearly twice as wide (Calibri
// in Excel; LibreOffice's stand-in font is a little narrower). A run named in capitals
// would otherwise get too few lines and lose its last ones.
double glyph_width(QChar c) {
    switch (c.unicode()) {
    case 'M':
    case 'W':
    case 'm':
    case 'w':
    case '@':
        return 1.8;
    default:
        return c.isUpper() || c == QLatin1Char('%') ? 1.3 : 1.0;
    }
}

// How many lines `text` takes in a wrapping cell whose lines are `line_width` digits wide:
// words move whole, a word longer than a line is cut. Neither LibreOffice nor Excel grows a
// row for wrapped text in a file written by another program: without a height set here the
// lines of a long value run over each other.
int wrapped_lines(const QString& text, double line_width) {
    int lines = 0;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        double used = 0.0;
        ++lines;
        for (const QString& word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            double width = 0.0;
            for (const QChar c : word)
                width += glyph_width(c);
            if (used > 0.0 && used + 1.0 + width > line_width) {
                ++lines;
                used = 0.0;
            }
            if (used > 0.0) used += 1.0; // the space before the word
            if (used + width <= line_width) {
                used += width;
                continue;
            }
            for (const QChar c : word) { // longer than a line: cut where the line is full
                const double w = glyph_width(c);
                if (used > 0.0 && used + w > line_width) {
                    ++lines;
                    used = 0.0;
                }
                used += w;
            }
        }
    }
    return std::max(lines, 1);
}

QString duration_text(double d) {
    if (!std::isfinite(d)) d = 0.0;
    if (d >= 60.0) {
        const double minutes = std::floor(d / 60.0);
        const double seconds = std::clamp(std::floor(d - minutes * 60.0), 0.0, 59.0);
        return QString::asprintf("%.0f:%02.0f min", minutes, seconds);
    }
    return QString::asprintf("%.1f s", d);
}

class Workbook {
public:
    // `file` and `scratch` (the folder for the writer's own temporary files) lie in a
    // private folder; `dest` only names the export in messages.
    Workbook(const QString& file, const QString& scratch, const QString& dest)
        : dest_(dest), tmpdir_(QFile::encodeName(scratch)) {
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE; // rows stream to disk: fast and small for long runs
        options.tmpdir = tmpdir_.data();
        const QByteArray name = QFile::encodeName(file);
        wb_ = workbook_new_opt(name.constData(), &options);
        if (!wb_)
            throw ExportError(
                QStringLiteral("%1: the workbook could not be created").arg(dest).toStdString());
    }
    ~Workbook() {
        if (wb_) lxw_workbook_free(wb_);
    }
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    lxw_workbook* get() const { return wb_; }

    void check(lxw_error err) const {
        if (err != LXW_NO_ERROR)
            throw ExportError(
                QStringLiteral("%1: %2").arg(dest_, QString::fromUtf8(lxw_strerror(err))).toStdString());
    }
    void close() {
        lxw_workbook* wb = wb_;
        wb_ = nullptr; // closing frees the workbook, also when it fails
        check(workbook_close(wb));
    }

private:
    QString dest_;
    QByteArray tmpdir_; // the writer may keep the pointer
    lxw_workbook* wb_ = nullptr;
};

void write_table(Workbook& book, lxw_worksheet* sheet, const Table& table, const CellTexts& texts,
                 const Layout& l) {
    lxw_workbook* wb = book.get();
    lxw_format* heading = workbook_add_format(wb);
    format_set_bold(heading);
    format_set_font_color(heading, WHITE);
    format_set_bg_color(heading, HEADING_FILL);
    format_set_align(heading, LXW_ALIGN_CENTER);
    // One format object per distinct code: the writer looks a duplicate up by hashing it
    // again for every cell, which would cost more than the rest of the sheet.
    std::array<lxw_format*, CHANNEL_COUNT> number_format{};
    std::map<std::string_view, lxw_format*> by_code;
    for (const CellFormat& f : FORMATS) {
        lxw_format*& fmt = by_code[f.code];
        if (!fmt) {
            fmt = workbook_add_format(wb);
            format_set_num_format(fmt, std::string(f.code).c_str());
        }
        number_format[std::size_t(f.channel)] = fmt;
    }

    for (const Channel ch : l.present) {
        const auto col = lxw_col_t(l.sheet_col[std::size_t(ch)]);
        const std::string_view text = HEADINGS[std::size_t(ch)].text;
        const double width =
            std::max(12.0, double(QString::fromUtf8(text.data(), qsizetype(text.size())).size() + 2));
        book.check(worksheet_set_column(sheet, col, col, width, nullptr));
        book.check(worksheet_write_string(sheet, 0, col, std::string(text).c_str(), heading));
    }
    worksheet_freeze_panes(sheet, 1, 0);

    for (std::size_t r = 0; r < table.row_count(); ++r) {
        const auto row = lxw_row_t(r + 1);
        for (const Channel ch : l.present) {
            const auto col = lxw_col_t(l.sheet_col[std::size_t(ch)]);
            const Value& v = cell(table, r, l, ch);
            if (ch == CH_STATUS) {
                book.check(worksheet_write_number(sheet, row, col, v.number, nullptr));
            } else if (ch == CH_REG_PHASE) {
                std::string text;
                if (v.is_number() && std::isfinite(v.number) && std::fabs(v.number) < 1e9) {
                    const int phase = int(std::trunc(v.number));
                    for (const auto& [number, name] : PHASE_NAMES)
                        if (number == phase) text = std::string(name);
                }
                if (text.empty()) text = cell_text(QString::fromStdString(own_text(table, texts, r, l, ch)));
                if (!text.empty()) book.check(worksheet_write_string(sheet, row, col, text.c_str(), nullptr));
            } else if (v.is_number() && std::isfinite(v.number)) {
                book.check(worksheet_write_number(sheet, row, col, v.number, number_format[std::size_t(ch)]));
            } else {
                // nan and inf have no place in a numeric cell, and a foreign file's text is
                // text: both shown as text. A null leaves the cell empty.
                const std::string text = cell_text(QString::fromStdString(own_text(table, texts, r, l, ch)));
                if (!text.empty()) book.check(worksheet_write_string(sheet, row, col, text.c_str(), nullptr));
            }
        }
    }
}

void add_series(lxw_chart* chart, const ChartSeries& s, const Layout& l, lxw_row_t n) {
    const auto x = lxw_col_t(l.sheet_col[CH_T]);
    const auto y = lxw_col_t(l.sheet_col[std::size_t(s.channel)]);
    lxw_chart_series* series = chart_add_series(chart, nullptr, nullptr);
    chart_series_set_categories(series, DATA_SHEET, 1, x, n, x);
    chart_series_set_values(series, DATA_SHEET, 1, y, n, y);
    chart_series_set_name_range(series, DATA_SHEET, 0, y);
    lxw_chart_line line{};
    line.color = lxw_color_t(std::stoul(std::string(s.rgb), nullptr, 16));
    line.width = float((s.reference ? REFERENCE_EMU : MEASURED_EMU) / EMU_PER_POINT);
    line.dash_type = s.reference ? LXW_CHART_LINE_DASH_DASH : LXW_CHART_LINE_DASH_SOLID;
    chart_series_set_line(series, &line);
    chart_series_set_marker_type(series, LXW_CHART_MARKER_NONE);
    chart_series_set_smooth(series, LXW_FALSE);
}

void write_charts(Workbook& book, lxw_worksheet* sheet, const Table& table, const Layout& l) {
    const std::size_t n = table.row_count();
    if (n < 2) {
        book.check(worksheet_write_string(sheet, 0, 0, TOO_FEW_ROWS, nullptr));
        return;
    }
    if (!l.has(CH_T)) return;
    const auto [first, last] = time_span(table, l);
    double x_min = std::floor(std::min(first, last));
    double x_max = std::ceil(std::max(first, last));
    if (x_max <= x_min) x_max = x_min + 1.0; // one instant: still an axis to draw on
    x_min += 0.0;                            // no "-0" on the axis
    x_max += 0.0;

    lxw_chart_line grid{};
    grid.color = GRID;
    lxw_row_t anchor = 1;
    for (const ChartSpec& spec : CHARTS) {
        bool any = false;
        for (int i = 0; i < spec.count; ++i)
            any = any || l.has(spec.series[std::size_t(i)].channel);
        if (!any) continue;

        lxw_chart* chart = workbook_add_chart(book.get(), LXW_CHART_SCATTER_STRAIGHT);
        chart_title_set_name(chart, std::string(spec.title).c_str());
        chart_set_style(chart, 2);
        chart_axis_set_name(chart->x_axis, "Zeit [s]");
        chart_axis_set_num_format(chart->x_axis, "0");
        chart_axis_set_min(chart->x_axis, x_min);
        chart_axis_set_max(chart->x_axis, x_max);
        chart_axis_set_num_format(chart->y_axis, "0.0");
        for (lxw_chart_axis* axis : {chart->x_axis, chart->y_axis}) {
            chart_axis_major_gridlines_set_visible(axis, LXW_TRUE);
            chart_axis_major_gridlines_set_line(axis, &grid);
        }
        chart_legend_set_position(chart, LXW_CHART_LEGEND_RIGHT);
        for (int i = 0; i < spec.count; ++i) {
            const ChartSeries& s = spec.series[std::size_t(i)];
            if (l.has(s.channel)) add_series(chart, s, l, lxw_row_t(n));
        }
        lxw_chart_options options{};
        options.x_scale = CHART_X_SCALE;
        options.y_scale = CHART_Y_SCALE;
        book.check(worksheet_insert_chart_opt(sheet, anchor - 1, 0, chart, &options));
        anchor += CHART_ROWS;
    }
}

void write_info(Workbook& book, lxw_worksheet* sheet, const Table& table, const Layout& l,
                const ExportMeta& meta) {
    lxw_format* label = workbook_add_format(book.get());
    format_set_bold(label);
    lxw_format* value = workbook_add_format(book.get());
    format_set_text_wrap(value);
    format_set_align(value, LXW_ALIGN_VERTICAL_TOP);
    book.check(worksheet_set_column(sheet, 0, 0, 22, nullptr));
    book.check(worksheet_set_column(sheet, 1, 1, INFO_VALUE_WIDTH, nullptr));

    QString recorded;
    if (meta.created && *meta.created != 0.0) recorded = local_time_text(*meta.created, "%d.%m.%Y %H:%M:%S");
    if (recorded.isEmpty()) recorded = meta.created_iso.value_or(QString());
    const auto [first, last] = time_span(table, l);
    const QString exported = local_time_text(double(std::time(nullptr)), "%d.%m.%Y %H:%M:%S");

    const std::array<std::pair<QString, QString>, 9> facts{{
        {QStringLiteral("Testreihe"), meta.name.value_or(QString())},
        {QStringLiteral("Aufgenommen"), recorded},
        {QStringLiteral("Dauer"), duration_text(last - first)},
        {QStringLiteral("Messpunkte"), QString()},
        {QStringLiteral("Erstellt mit"), QStringLiteral("Velmora-Prüfstand")},
        {QStringLiteral("Exportiert"), exported},
        {QString(), QString()},
        {QStringLiteral("Zustand"),
         QStringLiteral(
             "Bereit = Zelle stromlos; Anfahren = Strom wird aufgebaut; Regelung = Strom wird gehalten")},
        {QStringLiteral("Statuswort"),
         QStringLiteral("Rohe Statusbits der Platine: Bit 7 Messfehler, Bit 8 Überstrom, Bit 5 Handbetrieb, "
                        "Bit 3 Komm.-Ausfall")},
    }};
    for (std::size_t i = 0; i < facts.size(); ++i) {
        const auto row = lxw_row_t(i);
        const int lines = wrapped_lines(facts[i].second, INFO_LINE_DIGITS);
        if (lines > 1)
            book.check(worksheet_set_row(sheet, row, std::min(lines * LINE_POINTS, MAX_ROW_POINTS), nullptr));
        book.check(worksheet_write_string(sheet, row, 0, cell_text(facts[i].first).c_str(), label));
        if (i == 3)
            book.check(worksheet_write_number(sheet, row, 1, double(table.row_count()), value));
        else
            book.check(worksheet_write_string(sheet, row, 1, cell_text(facts[i].second).c_str(), value));
    }
}

// ---------------------------------------------------------------- chart parts of the file

std::uint16_t get16(const std::string& z, std::size_t at) {
    if (at + 2 > z.size()) throw ExportError("the workbook written is not a valid zip file");
    return std::uint16_t(std::uint8_t(z[at]) | std::uint8_t(z[at + 1]) << 8);
}
std::uint32_t get32(const std::string& z, std::size_t at) {
    return std::uint32_t(get16(z, at)) | std::uint32_t(get16(z, at + 2)) << 16;
}
void put16(std::string& out, std::uint32_t v) {
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

std::string inflate_raw(std::string_view data, std::size_t size) {
    std::string out(size, '\0');
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) throw ExportError("zlib cannot start");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(size);
    const int rc = inflate(&zs, Z_FINISH);
    const auto produced = zs.total_out;
    inflateEnd(&zs);
    if (rc != Z_STREAM_END || produced != size) throw ExportError("a chart part of the workbook is damaged");
    return out;
}

std::string deflate_raw(const std::string& data) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw ExportError("zlib cannot start");
    std::string out(deflateBound(&zs, uLong(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw ExportError("zlib cannot compress a chart part");
    return out;
}

// Copies the zip archive, passing the text of each entry that `wanted` names through `edit`;
// all other entries are copied as they are, still compressed.
std::string rewrite_zip(const std::string& zip, const std::function<bool(const std::string&)>& wanted,
                        const std::function<void(std::string&)>& edit) {
    constexpr std::size_t LIMIT = 64u << 20; // chart parts are a few kilobytes
    if (zip.size() < 22) throw ExportError("the workbook written is not a valid zip file");
    // The end record stands last, behind a comment of at most 65535 bytes.
    std::size_t eocd = std::string::npos;
    const std::size_t lowest = zip.size() > 22 + 65535 ? zip.size() - 22 - 65535 : 0;
    for (std::size_t i = zip.size() - 22 + 1; i-- > lowest;) {
        if (get32(zip, i) == 0x06054b50) {
            eocd = i;
            break;
        }
    }
    if (eocd == std::string::npos) throw ExportError("the workbook written is not a valid zip file");
    const std::uint16_t count = get16(zip, eocd + 10);
    std::size_t at = get32(zip, eocd + 16);

    std::string out, central;
    out.reserve(zip.size() + 4096);
    for (std::uint16_t k = 0; k < count; ++k) {
        if (get32(zip, at) != 0x02014b50) throw ExportError("the workbook written is not a valid zip file");
        const std::uint16_t made_by = get16(zip, at + 4), needed = get16(zip, at + 6);
        const std::uint16_t flags = get16(zip, at + 8) & ~0x0008u, time = get16(zip, at + 12),
                            date = get16(zip, at + 14), int_attr = get16(zip, at + 36);
        std::uint16_t method = get16(zip, at + 10);
        std::uint32_t crc = get32(zip, at + 16), csize = get32(zip, at + 20), usize = get32(zip, at + 24);
        const std::uint32_t ext_attr = get32(zip, at + 38), offset = get32(zip, at + 42);
        const std::size_t name_len = get16(zip, at + 28);
        if (at + 46 + name_len > zip.size())
            throw ExportError("the workbook written is not a valid zip file");
        const std::string name = zip.substr(at + 46, name_len);
        at += 46 + name_len + get16(zip, at + 30) + get16(zip, at + 32);
        if (csize == 0xFFFFFFFF || usize == 0xFFFFFFFF || offset == 0xFFFFFFFF)
            throw ExportError("the workbook is too large");
        if (get32(zip, offset) != 0x04034b50)
            throw ExportError("the workbook written is not a valid zip file");
        const std::size_t data_at = offset + 30 + get16(zip, offset + 26) + get16(zip, offset + 28);
        if (data_at + csize > zip.size()) throw ExportError("the workbook written is not a valid zip file");
        std::string_view data(zip.data() + data_at, csize);

        std::string rebuilt;
        if (wanted(name) && usize < LIMIT && (method == 0 || method == Z_DEFLATED)) {
            std::string text = method == 0 ? std::string(data) : inflate_raw(data, usize);
            if (crc32(0, reinterpret_cast<const Bytef*>(text.data()), uInt(text.size())) != crc)
                throw ExportError("a chart part of the workbook is damaged");
            edit(text);
            crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(text.data()), uInt(text.size())));
            usize = std::uint32_t(text.size());
            rebuilt = deflate_raw(text);
            csize = std::uint32_t(rebuilt.size());
            method = Z_DEFLATED;
            data = rebuilt;
        }
        if (out.size() > 0xFFFFFFF0u) throw ExportError("the workbook is too large");
        const auto new_offset = std::uint32_t(out.size());
        put32(out, 0x04034b50);
        for (const std::uint32_t v : {std::uint32_t(needed), std::uint32_t(flags), std::uint32_t(method),
                                      std::uint32_t(time), std::uint32_t(date)})
            put16(out, v);
        put32(out, crc);
        put32(out, csize);
        put32(out, usize);
        put16(out, std::uint32_t(name_len));
        put16(out, 0);
        out += name;
        out.append(data.data(), data.size());

        put32(central, 0x02014b50);
        for (const std::uint32_t v : {std::uint32_t(made_by), std::uint32_t(needed), std::uint32_t(flags),
                                      std::uint32_t(method), std::uint32_t(time), std::uint32_t(date)})
            put16(central, v);
        put32(central, crc);
        put32(central, csize);
        put32(central, usize);
        put16(central, std::uint32_t(name_len));
        for (int i = 0; i < 3; ++i)
            put16(central, 0); // extra field, comment, disk
        put16(central, int_attr);
        put32(central, ext_attr);
        put32(central, new_offset);
        central += name;
    }
    const auto central_at = std::uint32_t(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, count);
    put16(out, count);
    put32(out, std::uint32_t(central.size()));
    put32(out, central_at);
    put16(out, 0);
    return out;
}

// Exact line widths for each series (found by its name cell), the chart style and one colour
// per series spelled out.
void fix_chart_xml(std::string& xml, const std::map<std::string, int>& width_by_name) {
    constexpr std::string_view LANG = "<c:lang val=\"en-US\"/>";
    if (xml.find("<c:style ") == std::string::npos) {
        const auto at = xml.find(LANG);
        if (at != std::string::npos) xml.insert(at + LANG.size(), "<c:style val=\"2\"/>");
    }
    constexpr std::string_view SCATTER = "<c:scatterStyle val=\"lineMarker\"/>";
    if (xml.find("<c:varyColors") == std::string::npos) {
        const auto at = xml.find(SCATTER);
        if (at != std::string::npos) xml.insert(at + SCATTER.size(), "<c:varyColors val=\"0\"/>");
    }
    std::size_t at = 0;
    while ((at = xml.find("<c:ser>", at)) != std::string::npos) {
        const std::size_t end = xml.find("</c:ser>", at);
        if (end == std::string::npos) break;
        const std::size_t f = xml.find("<c:f>", at);
        const std::size_t f_end = xml.find("</c:f>", at);
        const std::size_t line = xml.find("<a:ln w=\"", at);
        if (f < end && f_end < end && line < end) {
            const auto found = width_by_name.find(xml.substr(f + 5, f_end - f - 5));
            const std::size_t value = line + 9;
            const std::size_t quote = xml.find('"', value);
            if (found != width_by_name.end() && quote < end)
                xml.replace(value, quote - value, std::to_string(found->second));
        }
        at = xml.find("</c:ser>", at) + 8;
    }
}

} // namespace

void write_xlsx(const QString& dest, const Table& table, const ExportMeta& meta, const CellTexts& texts) {
    const Layout layout = layout_of(table);
    check_rows(table, texts, layout);
    // The writer wants a file name of its own. It gets one in a folder made for this export
    // alone (mode 0700), where no other user can plant a link for it to write through; the
    // finished bytes then go beside the destination like every other file the program writes.
    QTemporaryDir scratch(QDir(QDir::tempPath()).filePath(QStringLiteral("kelvra-export-XXXXXX")));
    if (!scratch.isValid())
        throw ExportError(QStringLiteral("%1: no private folder for the workbook: %2")
                              .arg(dest, scratch.errorString())
                              .toStdString());
    const QString temp = scratch.filePath(QStringLiteral("workbook.xlsx"));
    try {
        {
            const CNumbers c_numbers;
            Workbook book(temp, scratch.path(), dest);
            lxw_worksheet* data = workbook_add_worksheet(book.get(), DATA_SHEET);
            lxw_worksheet* charts = workbook_add_worksheet(book.get(), CHART_SHEET);
            lxw_worksheet* info = workbook_add_worksheet(book.get(), INFO_SHEET);
            if (!data || !charts || !info) throw ExportError("the workbook's sheets could not be made");
            worksheet_activate(data);
            write_table(book, data, table, texts, layout);
            write_charts(book, charts, table, layout);
            write_info(book, info, table, layout, meta);
            book.close();
        }
        std::map<std::string, int> width_by_name;
        for (const ChartSpec& spec : CHARTS)
            for (int i = 0; i < spec.count; ++i) {
                const ChartSeries& s = spec.series[std::size_t(i)];
                if (!layout.has(s.channel)) continue;
                const std::string ref = std::string(DATA_SHEET) + "!$" +
                                        column_letters(layout.sheet_col[std::size_t(s.channel)]) + "$1";
                width_by_name[ref] = s.reference ? REFERENCE_EMU : MEASURED_EMU;
            }
        const std::string fixed = rewrite_zip(
            runfile::read_file(temp),
            [](const std::string& name) { return name.rfind("xl/charts/chart", 0) == 0; },
            [&](std::string& xml) { fix_chart_xml(xml, width_by_name); });
        exporting::write_export(dest, fixed);
    } catch (const RunError& e) {
        throw ExportError(e.what());
    } catch (const std::bad_alloc&) {
        throw ExportError("not enough memory for the workbook");
    }
}

} // namespace kelvra
