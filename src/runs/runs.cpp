/*
 * Keeps runs as JSON files and saves, reads, renames, deletes and exports them. Each save overload
 * ends in save_table, which builds the meta object, picks a free file name and hands the finished
 * bytes to an atomic write. rename_run takes the same naming route and removes the old file only
 * once the new one is written. read_run_entry gets by with the head of a file where it can, while
 * loading, renaming and exporting read the whole document. The calls share no changing state;
 * RUNS_DIR is the folder used when a caller gives none.
 */
#include "runs/runs.h"

#include "runs/export.h"
#include "runs/listing.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <new>
#include <system_error>

namespace kelvra {

namespace {

// The listing reads this much of each file first; "meta" stands at the start of a run file.
constexpr qint64 HEAD_BYTES = 16 * 1024;
// Moments from year 1 to year 9999 have a calendar date and a stamp.
constexpr double FIRST_MOMENT = -62135596800.0;
// In UTC this end is 9999-12-31 23:59:59.
constexpr double LAST_MOMENT = 253402300799.0;
// Bounds the name part alone. Stamp, number and extension come on top, so a run's file name stays
// near 87 characters at most: 60, "-", 15 for the stamp, "-10000" and ".json".
constexpr int SLUG_MAX = 60;

std::string utf8(const QString& s) {
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), std::size_t(b.size()));
}

// Both texts go in with one arg call: chained calls would fill in a "%2" that is part of the path
// itself.
QString with_path(const QString& path, const char* what) {
    return QStringLiteral("%1: %2").arg(path, QString::fromUtf8(what));
}

double now_seconds() {
    using namespace std::chrono;
    // Today's count of microseconds, about 1.7e15, lies below 2^53 and so fits a double exactly;
    // only the division rounds.
    return double(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1e6;
}

// The value rounded to three decimal places the way decimal arithmetic would, not by
// scaling (which would let 0.0005 steps fall the wrong way).
double round3(double v) {
    // A finite double needs at most 314 characters here (sign, 309 digits, point, three decimals),
    // so the conversion cannot run out of room.
    char buf[400];
    const auto w = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
    double out = 0.0;
    std::from_chars(buf, w.ptr, out);
    return out;
}

// First value of the last row minus first value of the first row; 0.0 when that cannot be
// taken (no rows, an empty row, a value that is not a number, or no finite difference).
double duration_of(const Table& table) {
    if (table.row_count() == 0) return 0.0;
    const auto first = table.row(0);
    const auto last = table.row(table.row_count() - 1);
    if (first.empty() || last.empty() || !first[0].is_number() || !last[0].is_number()) return 0.0;
    // Finite values can still differ by more than a double holds, and a nan or inf carries into
    // the difference, so one check on d covers both. Rows starting with 0.1 and 12.3456 give
    // 12.2456, returned as 12.246; a single row gives 0.0.
    const double d = last[0].number - first[0].number;
    return std::isfinite(d) ? round3(d) : 0.0;
}

// Local time cut to whole seconds, such as "20240305-140709". Runs of the same name and second
// therefore share a stamp, and free_path tells them apart. Empty for a moment without a date,
// which callers have to check.
QString stamp_of(double moment) {
    return local_time_text(moment, "%Y%m%d-%H%M%S");
}

bool same_file(const QString& a, const QString& b) {
    const QFileInfo fa(a), fb(b);
    // Canonical paths see through links but are empty for a missing file, so two different missing
    // files would look equal. Unless both exist, the cleaned absolute paths are compared instead.
    if (fa.exists() && fb.exists()) return fa.canonicalFilePath() == fb.canonicalFilePath();
    return QDir::cleanPath(fa.absoluteFilePath()) == QDir::cleanPath(fb.absoluteFilePath());
}

// The path for a run file named from `stem` in `dir` that replaces no other run: the plain
// name, else the first free one of stem-2.json, stem-3.json, ... The file `own` (the run being
// rewritten) counts as free.
QString free_path(const QString& dir, const QString& stem, const QString& own = {},
                  const QString& suffix = QStringLiteral(".json")) {
    const QDir folder(dir);
    for (int n = 1; n <= 10000; ++n) {
        const QString name = n == 1 ? stem + suffix : QStringLiteral("%1-%2%3").arg(stem, QString::number(n), suffix);
        const QString path = folder.filePath(name);
        // exists() follows links and reports false for one whose target is gone; the second test
        // keeps such a link from being taken for a free name.
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) return path;
        // With "x.json" taken and `own` being "x-2.json", the second round returns "x-2.json" and
        // the rename stays in place. Were "x.json" free, the first round would already have
        // returned it.
        if (!own.isEmpty() && same_file(path, own)) return path;
    }
    throw RunError(
        with_path(folder.filePath(stem + suffix), "no free file name").toStdString());
}

void make_folder(const QString& dir) {
    std::error_code ec;
#if defined(Q_OS_WIN)
    // Wide characters, because a narrow string would be read in the active code page and could
    // lose letters.
    const std::filesystem::path p(dir.toStdWString());
#else
    const std::filesystem::path p(QFile::encodeName(dir).toStdString());
#endif
    std::filesystem::create_directories(p, ec);
    if (ec) throw RunError(with_path(dir, ec.message().c_str()).toStdString());
    if (!QFileInfo(dir).isDir()) throw RunError(with_path(dir, "not a folder").toStdString());
}

// The same checks load_run makes, for a document read as plain JSON.
void check_shape(const Json& doc) {
    // A missing member passes, since rename_run fills it in afterwards. The cells inside a row are
    // not examined.
    if (!doc.is_object()) throw RunError("the file holds no JSON object");
    if (const auto m = doc.find("meta"); m != doc.end() && !m->is_object())
        throw RunError("\"meta\" is not an object");
    if (const auto c = doc.find("columns"); c != doc.end()) {
        if (!c->is_array()) throw RunError("\"columns\" is not a list");
        for (const Json& name : *c)
            if (!name.is_string()) throw RunError("a column name is not a string");
    }
    if (const auto r = doc.find("rows"); r != doc.end()) {
        if (!r->is_array()) throw RunError("\"rows\" is not a list");
        for (const Json& row : *r)
            if (!row.is_array()) throw RunError("a row is not a list");
    }
}

// Integers count as well and are converted to double; a number written as a string does not.
std::optional<double> number_of(const Json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::optional<QString> text_of(const Json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get_ref<const std::string&>());
}

} // namespace

QString runs_dir_from_environment() {
    // A variable that is set but empty names no folder: it means the default.
    const QString value = qEnvironmentVariable("KELVRA_RUNS_DIR");
    if (!value.isEmpty()) return value;
    return QDir::homePath() + QStringLiteral("/.local/share/kelvra/runs");
}

// Filled during static initialisation, whose order between source files is not fixed: static
// objects elsewhere must not read it while they are being constructed.
const QString RUNS_DIR = runs_dir_from_environment();

QString local_time_text(double seconds, const char* format) {
    // nan fails both range comparisons and would slip through without the isfinite test. The range
    // has to be checked before the cast to time_t, which is undefined for values that do not fit.
    if (!std::isfinite(seconds) || seconds < FIRST_MOMENT || seconds > LAST_MOMENT) return {};
    // Rounds down also before 1970: -0.5 belongs to second -1, where a plain cast would give 0.
    const auto t = static_cast<std::time_t>(std::floor(seconds));
    std::tm tm{};
#if defined(Q_OS_WIN)
    if (localtime_s(&tm, &t) != 0) return {};
#else
    if (!localtime_r(&t, &tm)) return {};
#endif
    char buf[128];
    // strftime returns 0 when the text does not fit the buffer, so that case ends in an empty
    // string too.
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return QString::fromLatin1(buf, qsizetype(n));
}

RunMeta RunMeta::from_json(const Json& meta) {
    RunMeta m;
    if (!meta.is_object()) return m;
    m.name = text_of(meta, "name");
    m.created = number_of(meta, "created");
    m.created_iso = text_of(meta, "created_iso");
    m.duration_s = number_of(meta, "duration_s");
    if (const auto it = meta.find("samples"); it != meta.end()) {
        // is_number_integer is true for unsigned numbers as well; they are left to the next
        // branch, which checks that they fit a signed 64-bit value.
        if (it->is_number_integer() && !it->is_number_unsigned()) {
            m.samples = it->get<std::int64_t>();
        } else if (it->is_number_unsigned() && it->get<std::uint64_t>() <= std::uint64_t(INT64_MAX)) {
            m.samples = qint64(it->get<std::uint64_t>());
        } else if (it->is_number_float()) {
            const double v = it->get<double>();
            // 1200.0 counts as 1200, while 1200.5 leaves samples absent. The limit lies below
            // 2^63, so the cast is defined, and it also stops infinity, which equals its own
            // trunc.
            if (v == std::trunc(v) && std::fabs(v) < 9.0e18) m.samples = qint64(v);
        }
    }
    return m;
}

// Each stretch of other characters becomes one '-', and dashes at both ends are then dropped:
// "Test  1/2 (Ü)" turns into "Test-1-2-" and then "Test-1-2". Dashes typed in the name are kept as
// they are, so "a--b" stays.
QString _slug(const QString& name) {
    const QString trimmed = name.trimmed();
    QString out;
    out.reserve(trimmed.size());
    bool in_stretch = false;
    for (const QChar ch : trimmed) {
        const char16_t c = ch.unicode();
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             c == '.' || c == '_' || c == '-';
        if (allowed) {
            out += ch;
            in_stretch = false;
        } else if (!in_stretch) {
            out += QLatin1Char('-');
            in_stretch = true;
        }
    }
    qsizetype lo = 0, hi = out.size();
    while (lo < hi && out[lo] == QLatin1Char('-'))
        ++lo;
    while (hi > lo && out[hi - 1] == QLatin1Char('-'))
        --hi;
    out = out.mid(lo, hi - lo);
    if (out.isEmpty()) out = QStringLiteral("lauf");
    return out.left(SLUG_MAX);
}

namespace {

QString save_table(const QString& name, const Table& table, const std::optional<QString>& folder,
                   std::optional<double> created, const Json& extra_meta) {
    const QString dir = folder.value_or(RUNS_DIR);
    const double moment = created.value_or(now_seconds());
    const QString stamp = stamp_of(moment);
    // Checked before make_folder, so a moment that cannot be stamped leaves nothing on disk.
    if (stamp.isEmpty()) throw RunError("the creation moment has no calendar date");
    make_folder(dir);

    // Extras that are no object are dropped. The copy comes first, so the assignments below
    // replace members of the same name.
    Json meta = extra_meta.is_object() ? extra_meta : Json::object();
    meta["name"] = utf8(name);
    // Kept with its fraction, unlike the two texts: listed_before can still order runs made within
    // one second.
    meta["created"] = moment;
    meta["created_iso"] = utf8(local_time_text(moment, "%Y-%m-%d %H:%M:%S"));
    meta["duration_s"] = duration_of(table);
    meta["samples"] = std::uint64_t(table.row_count());

    const QString path = free_path(dir, _slug(name) + QLatin1Char('-') + stamp);
    std::string bytes;
    try {
        // The whole document is built in memory before the file is touched, so a failure here
        // leaves no run file behind.
        bytes = runfile::dump_run(meta, table);
    } catch (const std::bad_alloc&) {
        throw RunError("not enough memory to store the run");
    }
    runfile::write_atomically(path, bytes);
    return path;
}

Table table_of(std::span<const PhysRow> rows) {
    Table table;
    // A cell belongs to its column by position alone, so these names must stand in the same
    // channel order as the values of a PhysRow.
    table.columns = channel_names();
    table.reserve(rows.size(), CHANNEL_COUNT);
    for (const PhysRow& row : rows)
        table.add_row(row);
    return table;
}

} // namespace

QString save_run(const QString& name, const Table& table, const std::optional<QString>& folder,
                 std::optional<double> created) {
    return save_table(name, table, folder, created, Json::object());
}

QString save_run(const QString& name, std::span<const PhysRow> rows, const std::optional<QString>& folder,
                 std::optional<double> created) {
    return save_table(name, table_of(rows), folder, created, Json::object());
}

QString save_run(const QString& name, std::span<const PhysRow> rows, const Json& extra_meta,
                 const std::optional<QString>& folder, std::optional<double> created) {
    return save_table(name, table_of(rows), folder, created, extra_meta);
}

QString free_file(const QString& dir, const QString& stem, const QString& suffix) {
    return free_path(dir, stem, {}, suffix);
}

std::optional<RunEntry> read_run_entry(const QString& path) {
    runfile::MetaScan scan;
    try {
        const std::string head = runfile::read_head(path, HEAD_BYTES);
        // Fewer bytes than asked for means the file ended. A file of exactly HEAD_BYTES does not
        // count as whole, which costs at most a second read.
        const bool whole = qint64(head.size()) < HEAD_BYTES;
        scan = runfile::scan_meta(head, whole);
        if (scan.incomplete) scan = runfile::scan_meta(runfile::read_file(path), true);
        if (scan.incomplete) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt; // unreadable or malformed: not a run the operator can open
    }
    RunEntry entry;
    entry.path = path;
    entry.meta = RunMeta::from_json(scan.meta);
    // The move comes after from_json has read scan.meta. "path" is set last and replaces a member
    // of that name from the file.
    entry.fields = std::move(scan.meta);
    entry.fields["path"] = utf8(path);
    return entry;
}

bool listed_before(const RunEntry& a, const RunEntry& b) {
    const double ca = a.meta.created.value_or(0.0);
    const double cb = b.meta.created.value_or(0.0);
    if (ca != cb) return ca > cb;
    return a.path < b.path;
}

std::vector<RunEntry> list_runs(const std::optional<QString>& folder) {
    RunListing listing(folder.value_or(RUNS_DIR));
    listing.refresh();
    return listing.take_entries();
}

RunDoc load_run(const QString& path) {
    try {
        const std::string text = runfile::read_file(path);
        try {
            // Parse errors get the path put in front here; an error from read_file arises outside
            // the inner try and passes unchanged. The outer handler covers memory running out in
            // either step.
            return runfile::parse_run(text);
        } catch (const RunError& e) {
            throw RunError(with_path(path, e.what()).toStdString());
        }
    } catch (const std::bad_alloc&) {
        throw RunError(with_path(path, "not enough memory to load the run").toStdString());
    }
}

void delete_run(const QString& path) {
    runfile::remove_file(path);
}

QString rename_run(const QString& path, const QString& new_name) {
    Json doc;
    try {
        const std::string text = runfile::read_file(path);
        try {
            // The plain document is edited instead of a RunDoc, so members the store does not know
            // survive the rewrite.
            doc = runfile::parse(text);
            check_shape(doc);
        } catch (const RunError& e) {
            throw RunError(with_path(path, e.what()).toStdString());
        }
    } catch (const std::bad_alloc&) {
        throw RunError(with_path(path, "not enough memory to load the run").toStdString());
    }
    if (!doc.contains("meta")) doc["meta"] = Json::object();
    if (!doc.contains("columns")) doc["columns"] = Json::array();
    if (!doc.contains("rows")) doc["rows"] = Json::array();
    Json& meta = doc["meta"];
    meta["name"] = utf8(new_name);

    // The stamp of the file name stays that of the run's creation.
    QString stamp = stamp_of(number_of(meta, "created").value_or(0.0));
    // A missing "created" counts as 0.0 above, and one outside the calendar range ends there too,
    // so the file name has a stamp either way.
    if (stamp.isEmpty()) stamp = stamp_of(0.0);
    const QString target =
        free_path(QFileInfo(path).path(), _slug(new_name) + QLatin1Char('-') + stamp, path);
    const bool in_place = same_file(target, path);
    // Written before the old file is removed: a failure in between leaves two copies, not none.
    runfile::write_atomically(target, runfile::dump(doc));
    // Target and path are the same file here, so going on to the removal would delete the run just
    // written.
    if (in_place) return path;
    try {
        runfile::remove_file(path);
    } catch (const RunError& e) {
        throw RunError(QStringLiteral("%1 (the renamed copy is %2)")
                           .arg(QString::fromUtf8(e.what()), target)
                           .toStdString());
    }
    return target;
}

QString export_run(const QString& path, const QString& dest) {
    // The run is loaded completely before the destination is touched, so an unreadable run leaves
    // an existing export alone.
    const RunDoc doc = load_run(path);
    return write_run(dest, doc.table, ExportMeta::from_json(doc.meta), doc.texts);
}

void export_csv(const QString& path, const QString& dest) {
    const RunDoc doc = load_run(path);
    write_csv(dest, doc.table, doc.texts);
}

} // namespace kelvra
