#pragma once
// The run file format: a strict JSON reader with a fast path for run documents, the
// compact one-line writer, and the file helpers that make every write atomic.
//
// Run files may come from elsewhere, so the reader trusts nothing: nesting is limited,
// strings must be valid UTF-8, numbers must fit a double, and every fault is a RunError.

#include "view/table.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra {

// JSON values with their members in file order.
using Json = nlohmann::ordered_json;

// A run file that cannot be read, parsed or written.
class RunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The texts of a table's values that are not numbers. A run file from another tool can hold
// "n/a" where a number belongs, and an export shows that text rather than nothing. Kept
// beside the table, so the common all-numbers run pays nothing for them.
class CellTexts {
public:
    // Cells are added in reading order: row by row, left to right.
    void add(std::size_t row, std::size_t column, std::string text) {
        texts_.push_back({row, column, std::move(text)});
    }
    // The text of the value in that cell; none for numbers, missing values and nulls.
    std::optional<std::string_view> at(std::size_t row, std::size_t column) const;
    bool empty() const { return texts_.empty(); }
    void clear() { texts_.clear(); }

private:
    struct Entry {
        std::size_t row, column;
        std::string text;
    };
    std::vector<Entry> texts_; // ascending by (row, column)
};

// A whole run document as the store reads it: the defaults of a missing "meta" (empty
// object), "columns" and "rows" (empty lists) are filled in.
struct RunDoc {
    Json meta = Json::object();  // every member of "meta", in file order
    Table table;                 // "columns" and "rows"; values that are not numbers read as Other
    CellTexts texts;             // the own text of the Other values: a string's text, true,
                                 // false, lists and objects as JSON; a null has none
    Json other = Json::object(); // top-level members the store does not know, in file order
};

namespace runfile {

// Deepest nesting of arrays and objects a file may use; run files need three levels.
inline constexpr int MAX_DEPTH = 128;

// ---- writing: ", " and ": " separators, pure ASCII, shortest round-trip doubles ----

// The shortest text that reads back as the same double, always with a decimal point or an
// exponent (3.0, 0.25, 1e-07). JSON has no NaN or infinity: those are written as null.
void append_double(std::string& out, double v);
// Whole numbers of kind Int as integers, Real as append_double, Missing and Other as null.
void append_value(std::string& out, const Value& v);
// The longest text of one value (a whole number near the largest double has 309 digits).
inline constexpr std::size_t MAX_VALUE_TEXT = 330;
// append_value at a cursor with MAX_VALUE_TEXT characters of room; returns the new end.
char* write_value(char* at, const Value& v);

// Text written at a cursor, for long tables: no per-character checks, it grows in steps.
class TextBuffer {
public:
    explicit TextBuffer(std::size_t expected);
    // Room for n more characters at the end; write into it and pass the new end to advance().
    char* room(std::size_t n) {
        if (text_.size() - used_ < n)
            text_.resize(text_.size() * 2 > used_ + n ? text_.size() * 2 : used_ + n);
        return text_.data() + used_;
    }
    void advance(const char* end) { used_ = std::size_t(end - text_.data()); }
    void put(char c) {
        *room(1) = c;
        ++used_;
    }
    void put(std::string_view s) {
        s.copy(room(s.size()), s.size());
        used_ += s.size();
    }
    void value(const Value& v) { advance(write_value(room(MAX_VALUE_TEXT), v)); }
    std::string take() {
        text_.resize(used_);
        return std::move(text_);
    }

private:
    std::string text_;
    std::size_t used_ = 0;
};
// A JSON string literal; everything outside ASCII as \u escapes (pairs beyond 16 bits).
// Bytes that are not valid UTF-8 are written as U+FFFD.
void append_string(std::string& out, std::string_view utf8);
// A number as text for people and spreadsheets: like append_value, but "nan", "inf" and
// "-inf" for values JSON cannot hold, and empty text for Missing and Other.
std::string value_text(const Value& v);

// Any JSON value in the store's one-line form.
std::string dump(const Json& value);
// A run document {"meta", "columns", "rows"} in the store's one-line form.
std::string dump_run(const Json& meta, const Table& table);

// ---- reading ----

// Any JSON document (RunError when it is not valid JSON).
Json parse(std::string_view text);
// A run document: the top level must be an object; "meta" an object, "columns" a list of
// texts, "rows" a list of lists. Row values that are not numbers become Value::Other, with
// the table's text for them: a string's own text, true/false/lists/objects as JSON, null none.
RunDoc parse_run(std::string_view text);

// The "meta" of a run document read from the start of a file. Reading stops after "meta",
// which the store writes first. `complete` says whether `text` is the whole file.
struct MetaScan {
    bool incomplete = false;    // the text ended before "meta" did: read more of the file
    Json meta = Json::object(); // the meta object, empty when the document has none
};
// RunError when the document is malformed up to and including "meta", its top level is
// not an object, or its "meta" is not an object.
MetaScan scan_meta(std::string_view text, bool complete);

// ---- files ----

// The whole file (RunError naming the file and the system's reason).
std::string read_file(const QString& path);
// At most `limit` bytes from the start of the file.
std::string read_head(const QString& path, qint64 limit);
// Write `bytes` to a new temporary file beside `path` (a hidden name with a random part, made
// exclusively, so nothing planted there is followed), flush them to the disk, then move it
// onto `path` in one atomic replace. A new file gets the mode of any new file under the
// user's umask; a file that is replaced keeps its mode. On failure the temporary file is
// removed and `path` is unchanged.
void write_atomically(const QString& path, std::string_view bytes);
// Move `from` onto `to`, replacing `to` in one step.
void replace_file(const QString& from, const QString& to);
// Remove a file; false when it did not exist, RunError for any other failure.
bool remove_file(const QString& path);

} // namespace runfile
} // namespace kelvra
