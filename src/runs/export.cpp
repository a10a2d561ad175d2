/*
 * Turns a table of samples into a file for people, with the destination's suffix choosing the
 * format. For CSV, the whole text is first built in memory and only then handed to the run store's
 * atomic write, so an error while building it never touches the destination. Failures of that
 * write, and running out of memory for the text, reach the caller as ExportError.
 */
#include "runs/export.h"

#include "runs/xlsx.h"

#include <cmath>

namespace kelvra {

namespace exporting {

// Only RunError is translated, keeping its message; other exceptions pass through unchanged.
void write_export(const QString& dest, std::string_view bytes) {
    try {
        runfile::write_atomically(dest, bytes);
    } catch (const RunError& e) {
        throw ExportError(e.what());
    }
}

} // namespace exporting

namespace {

std::string utf8(const QString& s) {
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), std::size_t(b.size()));
}

// A CSV field, quoted only when it holds a comma, a double quote or a line break.
void append_field(std::string& out, std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += text;
        return;
    }
    out += '"';
    for (const char c : text) {
        // A quote inside a quoted field is doubled: a"b is written as "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// An absent member and a null one both give nullopt, so callers cannot tell them apart.
std::optional<QString> text_member(const Json& meta, const char* key) {
    const auto it = meta.find(key);
    if (it == meta.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return QString::fromStdString(it->get_ref<const std::string&>());
    return QString::fromStdString(runfile::dump(*it)); // a foreign file's odd value, shown as written
}

} // namespace

ExportMeta ExportMeta::from_json(const Json& meta) {
    ExportMeta m;
    if (!meta.is_object()) return m;
    m.name = text_member(meta, "name");
    // A "created" that is not a number is treated as absent.
    if (const auto it = meta.find("created"); it != meta.end() && it->is_number())
        m.created = it->get<double>();
    m.created_iso = text_member(meta, "created_iso");
    return m;
}

// Only the two known suffixes count: "run.v2" with the CSV filter becomes "run.v2.csv", while
// "run.CSV" stays as it is even under the workbook filter.
QString ensure_suffix(const QString& path, const QString& filter) {
    if (path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive) ||
        path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        return path;
    return path + (filter.contains(QLatin1String("csv"), Qt::CaseInsensitive) ? QStringLiteral(".csv")
                                                                              : QStringLiteral(".xlsx"));
}

// Any suffix other than .xlsx, or none, gives CSV, and `meta` is then not used.
QString write_run(const QString& dest, const Table& table, const ExportMeta& meta, const CellTexts& texts) {
    if (dest.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive))
        write_xlsx(dest, table, meta, texts);
    else
        write_csv(dest, table, texts);
    return dest;
}

std::string csv_text(const Table& table, const CellTexts& texts) {
    std::string header;
    for (qsizetype c = 0; c < table.columns.size(); ++c) {
        if (c > 0) header += ',';
        append_field(header, utf8(table.columns[c]));
    }
    header += "\r\n";
    std::size_t cells = 0;
    for (std::size_t r = 0; r < table.row_count(); ++r)
        cells += table.row(r).size();
    // A size estimate: 8 bytes a cell, 2 for each row's CR LF and 16 spare, so 1000 rows of 9
    // cells ask for 74016 bytes plus the header.
    runfile::TextBuffer out(header.size() + cells * 8 + table.row_count() * 2 + 16);
    out.put(header);
    for (std::size_t r = 0; r < table.row_count(); ++r) {
        const auto row = table.row(r);
        for (std::size_t c = 0; c < row.size(); ++c) {
            const Value& v = row[c];
            if (c > 0) out.put(',');
            if (!v.is_number()) {
                // A foreign file's text goes out as it stands; a null leaves the field empty.
                if (const auto text = texts.at(r, c)) {
                    std::string field;
                    append_field(field, *text);
                    out.put(field);
                }
                continue;
            }
            // NaN and the infinities are numbers too, but take their spelling from value_text.
            if (std::isfinite(v.number))
                out.value(v);
            else
                out.put(runfile::value_text(v));
        }
        out.put("\r\n");
    }
    return out.take();
}

void write_csv(const QString& dest, const Table& table, const CellTexts& texts) {
    std::string text;
    // The try covers only building the text; write_export reports its own failures.
    try {
        text = csv_text(table, texts);
    } catch (const std::bad_alloc&) {
        throw ExportError("not enough memory for the CSV text");
    }
    exporting::write_export(dest, text);
}

} // namespace kelvra
