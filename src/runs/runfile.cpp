/*
 * Turns run data into JSON text and back, and reads, replaces and removes files on disk. On the
 * way out, dump_run puts the meta object first, then the column names, then the rows, and
 * write_atomically stores such text under a temporary name before moving it into place. On the way
 * in, a single forward-moving Reader does the parsing for parse, parse_run and scan_meta: it fills
 * the table's cells without building a JSON tree for the rows, and can stop early once the meta
 * object is known. Whole and fractional numbers are written differently, so a cell's kind survives
 * the round trip. Bad text and failed file operations are reported by throwing RunError.
 */
#include "runs/runfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <unordered_map>

#if defined(Q_OS_WIN)
#include <io.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kelvra::runfile {

namespace {

// ------------------------------------------------------------------ writing

constexpr char HEX[] = "0123456789abcdef";

void append_escape(std::string& out, unsigned unit) {
    const char esc[6] = {
        '\\', 'u', HEX[(unit >> 12) & 15], HEX[(unit >> 8) & 15], HEX[(unit >> 4) & 15], HEX[unit & 15]};
    out.append(esc, 6);
}

// Decodes one UTF-8 sequence at s (n bytes available); returns its length, or 0 when the
// bytes are not a valid, shortest-form sequence of a scalar value.
int decode_utf8(const unsigned char* s, std::size_t n, std::uint32_t& cp) {
    // Needs n of at least 1, as the first byte is read unchecked. The lead byte alone rules out
    // much: 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could only begin an overlong form,
    // and 0xF5 upwards would pass 0x10FFFF.
    const unsigned char c = s[0];
    int len = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07u;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the data gives the same 0 as a malformed one; a caller that
    // must tell them apart has to look at how many bytes were left, as Reader::string does.
    if (n < std::size_t(len)) return 0;
    for (int i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3Fu);
    }
    // Overlong three-byte and four-byte forms are only visible in the result: E0 80 80 decodes to
    // 0, which is below 0x800 and refused. Surrogate halves are refused as well, since they are no
    // characters by themselves.
    if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
    if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
    return len;
}

// The reverse of decode_utf8, without checks of its own: cp must be a scalar value, which escape()
// ensures by replacing lone surrogates first. U+20AC takes the three-byte branch and becomes E2 82
// AC.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// A whole number of any size as decimal digits (exact for every double).
char* write_whole(char* at, double v) {
    // The limit lies below 2^63 (about 9.22e18), so the cast cannot overflow, and 24 characters
    // hold any such number with its sign. Larger values are written in fixed notation, up to 309
    // digits, for which the caller's buffer must have MAX_VALUE_TEXT bytes.
    if (std::fabs(v) < 9.0e18) return std::to_chars(at, at + 24, std::int64_t(v)).ptr;
    return std::to_chars(at, at + MAX_VALUE_TEXT, v, std::chars_format::fixed).ptr;
}

// Writes the shortest text that reads back as the same double. JSON has no NaN or infinity, so
// those become null.
char* write_double(char* at, double v) {
    if (!std::isfinite(v)) {
        std::memcpy(at, "null", 4);
        return at + 4;
    }
    char* end = std::to_chars(at, at + 32, v).ptr;
    // Text with neither point nor exponent gets ".0": 5.0 is first written as "5" and leaves as
    // "5.0". Without it the reader would take the value for an integer and the cell's kind would
    // change.
    for (const char* c = at; c < end; ++c)
        if (*c == '.' || *c == 'e') return end;
    std::memcpy(end, ".0", 2);
    return end + 2;
}

// The finite check matters for infinity, which equals its own trunc(); NaN would already fail the
// comparison.
bool is_whole(double v) {
    return std::isfinite(v) && v == std::trunc(v);
}

// Recurses once per nesting level. Separators are ", " and ": ", the same as dump_run writes by
// hand around the columns and rows, so the whole file has one style.
void dump_into(std::string& out, const Json& v) {
    switch (v.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : v.items()) {
            if (!first) out += ", ";
            first = false;
            append_string(out, key);
            out += ": ";
            dump_into(out, member);
        }
        out += '}';
        break;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json& e : v) {
            if (!first) out += ", ";
            first = false;
            dump_into(out, e);
        }
        out += ']';
        break;
    }
    case Json::value_t::string:
        append_string(out, v.get_ref<const std::string&>());
        break;
    case Json::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        break;
    // The two integer kinds are printed from their 64-bit values and not through a double, which
    // would round numbers beyond 2^53.
    case Json::value_t::number_integer:
        out += std::to_string(v.get<std::int64_t>());
        break;
    case Json::value_t::number_unsigned:
        out += std::to_string(v.get<std::uint64_t>());
        break;
    case Json::value_t::number_float:
        append_double(out, v.get<double>());
        break;
    default: // null, and kinds JSON text cannot carry
        out += "null";
        break;
    }
}

// ------------------------------------------------------------------ reading

// Thrown while scanning the start of a file when the text ends before the answer is known.
struct Incomplete {};

// The result of Reader::number(); kind says which one of the three values is set. UInt occurs only
// for whole numbers too large for int64, such as 9223372036854775808.
struct Number {
    enum Kind { Int, UInt, Real } kind = Int;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0.0;
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Both members and index must belong to the same object, and index must start empty; it is filled
// here when it is first needed.
void add_member(Json::object_t& members, std::unordered_map<std::string, std::size_t>& index,
                std::string&& key, Json&& member) {
    // A repeated name keeps its first place and takes the last value, as common readers do.
    constexpr std::size_t LINEAR = 16;
    // Small objects are searched directly, which spares them the hash table. From 16 members on,
    // the index takes over, so that an object with very many names does not cost quadratic time.
    if (members.size() < LINEAR) {
        for (auto& [k, v] : members) {
            if (k == key) {
                v = std::move(member);
                return;
            }
        }
    } else {
        // Built once, when the object has reached 16 members, and kept in step from then on. It
        // stores positions, not pointers, because the container may move its elements when it
        // grows.
        if (index.empty())
            for (std::size_t i = 0; i < members.size(); ++i)
                index.emplace((members.begin() + std::ptrdiff_t(i))->first, i);
        const auto found = index.find(key);
        if (found != index.end()) {
            (members.begin() + std::ptrdiff_t(found->second))->second = std::move(member);
            return;
        }
        // The position is the size before the append below: the 17th member gets 16. The key is
        // copied here because the next step moves it away.
        index.emplace(key, members.size());
    }
    // Appends straight to the underlying container; the search for an equal name has already been
    // done above.
    members.Container::emplace_back(std::move(key), std::move(member));
}

// Large buffers of a long run (the file text, the table's cells) are filled once from start
// to end; asking for huge pages where the system offers them saves thousands of page faults.
void advise_large(const void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t PAGE = 4096;
    // Buffers under 4 MiB are left as they are.
    if (bytes < (4u << 20)) return;
    // The start is rounded up and the end down to whole pages, so the advice covers only memory
    // inside the buffer, and madvise demands an aligned start. Data at 0x1010 gives a begin of
    // 0x2000. The result is ignored because this is only a hint.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + PAGE - 1) & ~(PAGE - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(PAGE - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    Q_UNUSED(data);
    Q_UNUSED(bytes);
#endif
}

// A cursor over text it does not own, so the text must outlive the Reader. With complete set to
// false the text is only the start of a file: running out of it then throws Incomplete, meaning
// "give me more", while real mistakes still throw RunError.
class Reader {
public:
    Reader(std::string_view text, bool complete)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), complete_(complete) {
        // A byte order mark, as some editors write one, is not part of the document.
        if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
    }

    // The offset is that of p_, counted from the very start of the text including a byte order
    // mark. That is why several callers step p_ back before failing: the message should point at
    // the offending character.
    [[noreturn]] void fail(const char* what) const {
        throw RunError(QStringLiteral("invalid JSON at byte %1: %2")
                           .arg(qlonglong(p_ - begin_))
                           .arg(QLatin1String(what))
                           .toStdString());
    }
    [[noreturn]] void end_reached() const {
        if (!complete_) throw Incomplete{};
        fail("the text ends too early");
    }

    // The next character after white space, which must exist.
    char next() {
        // Only white space is consumed; p_ stays on the character returned, so callers can look
        // first and then let open(), string() or number() take it.
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
        if (p_ == end_) end_reached();
        return *p_;
    }
    void take(char c, const char* what) {
        if (next() != c) fail(what);
        ++p_;
    }
    // After a member or element: true for ',', false for the closing bracket.
    bool more(char close) {
        // A trailing comma needs no check here: after true the caller expects another member or
        // element, and the closing bracket it finds instead is refused there.
        const char c = next();
        ++p_;
        if (c == ',') return true;
        if (c == close) return false;
        --p_;
        fail(close == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
    }
    // Unlike next(), reaching the end is an ordinary answer here and does not throw.
    bool at_end() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
        return p_ == end_;
    }
    void finish() {
        if (!at_end()) fail("unexpected text after the document");
    }
    void open(char c, int depth) {
        // Each object and list passes through here before its contents are read, so this bounds
        // the recursion of value() and skip() and deep nesting cannot exhaust the stack. The
        // outermost bracket has depth 0.
        if (depth >= MAX_DEPTH) fail("nesting too deep");
        take(c, c == '{' ? "expected '{'" : "expected '['");
    }

    // Replaces the contents of out with the decoded text. Runs of plain ASCII are copied in one
    // piece; the inner loop stops only at a quote, a backslash, a control character or a byte
    // above 0x7F.
    void string(std::string& out) {
        take('"', "expected a string");
        out.clear();
        for (;;) {
            const char* start = p_;
            while (p_ < end_) {
                const auto c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++p_;
            }
            out.append(start, p_);
            if (p_ == end_) end_reached();
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return;
            }
            if (c < 0x20) fail("control character in a string");
            if (c == '\\') {
                escape(out);
                continue;
            }
            std::uint32_t cp = 0;
            const auto avail = std::size_t(end_ - p_);
            const int len = decode_utf8(reinterpret_cast<const unsigned char*>(p_), avail, cp);
            if (len == 0) {
                // A character has at most four bytes. With fewer than four left in a cut-off text,
                // the failure may only mean that the rest of the character is still to come; with
                // four or more the bytes are certainly wrong.
                if (!complete_ && avail < 4) throw Incomplete{};
                fail("text is not valid UTF-8");
            }
            out.append(p_, std::size_t(len));
            p_ += len;
        }
    }

    // Takes exactly four hex digits of either case; on a bad digit p_ still points at it for the
    // message.
    std::uint32_t hex4() {
        if (end_ - p_ < 4) end_reached();
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i, ++p_) {
            const char c = *p_;
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= std::uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= std::uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= std::uint32_t(c - 'A' + 10);
            else
                fail("invalid \\u escape");
        }
        return v;
    }

    void escape(std::string& out) {
        ++p_; // the backslash
        if (p_ == end_) end_reached();
        switch (*p_++) {
        case '"':
            out += '"';
            return;
        case '\\':
            out += '\\';
            return;
        case '/':
            out += '/';
            return;
        case 'b':
            out += '\b';
            return;
        case 'f':
            out += '\f';
            return;
        case 'n':
            out += '\n';
            return;
        case 'r':
            out += '\r';
            return;
        case 't':
            out += '\t';
            return;
        case 'u':
            break;
        default:
            // Steps back onto the unknown letter, which the switch has already passed, so the
            // error names its position.
            --p_;
            fail("invalid escape");
        }
        std::uint32_t cp = hex4();
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate takes the low one that follows; a half without its partner
            // stands for U+FFFD, as it has no character of its own.
            if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
                const char* back = p_;
                p_ += 2;
                const std::uint32_t low = hex4();
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else {
                    cp = 0xFFFD;
                    p_ = back;
                }
            } else {
                // In a cut-off text with fewer than six bytes left, the partner may not have
                // arrived in full, so nothing is decided yet.
                if (!complete_ && end_ - p_ < 6) throw Incomplete{};
                cp = 0xFFFD;
            }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        append_utf8(out, cp);
    }

    // Expects p_ on '-' or a digit and keeps to the JSON grammar. After a leading 0 no further
    // digit is taken, so 012 reads as 0 and the caller then fails on the 1.
    Number number() {
        const char* start = p_;
        bool neg = false;
        if (*p_ == '-') {
            neg = true;
            ++p_;
        }
        if (p_ == end_) end_reached();
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ < end_ && is_digit(*p_))
                ++p_;
        } else {
            fail("invalid number");
        }
        const char* int_end = p_;
        bool integral = true;
        if (p_ < end_ && *p_ == '.') {
            integral = false;
            ++p_;
            if (p_ == end_) end_reached();
            if (!is_digit(*p_)) fail("invalid number");
            while (p_ < end_ && is_digit(*p_))
                ++p_;
        }
        const char* exp_at = nullptr;
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            exp_at = p_;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_) end_reached();
            if (!is_digit(*p_)) fail("invalid number");
            while (p_ < end_ && is_digit(*p_))
                ++p_;
        }
        if (p_ == end_ && !complete_) throw Incomplete{}; // the number may go on
        Number n;
        if (integral) {
            // The narrowest kind that fits wins: 9223372036854775807 is Int, one more is UInt, and
            // -9223372036854775809 fits neither and goes on to become a Real.
            if (std::from_chars(start, p_, n.i).ec == std::errc()) {
                n.kind = Number::Int;
                return n;
            }
            if (!neg && std::from_chars(start, p_, n.u).ec == std::errc()) {
                n.kind = Number::UInt;
                return n;
            }
        }
        n.kind = Number::Real;
        const auto r = std::from_chars(start, p_, n.d);
        // The same error code stands for too large and too small, so the digits decide: 1e-400
        // becomes zero with its sign kept, 1e400 is refused.
        if (r.ec == std::errc::result_out_of_range) {
            if (!underflows(start + (neg ? 1 : 0), int_end, exp_at, p_))
                fail("number too large for a double");
            n.d = neg ? -0.0 : 0.0;
        } else if (r.ec != std::errc() || r.ptr != p_) {
            fail("invalid number");
        }
        return n;
    }

    // A number as a table value: whole numbers written without fraction or exponent are Int.
    Value number_value() {
        // p_ does not move until the short path has succeeded, so number() can start over from the
        // same place.
        const char* start = p_;
        const char* q = p_ + (*p_ == '-' ? 1 : 0);
        // Short plain integers, by far the most common in a row, skip the general path.
        std::int64_t acc = 0;
        int digits = 0;
        // Sixteen digits cannot overflow acc. A seventeenth stops the loop with a digit still
        // ahead, and the condition below then sends the number down the general path.
        while (q < end_ && is_digit(*q) && digits < 16) {
            acc = acc * 10 + (*q - '0');
            ++q;
            ++digits;
        }
        // The short path needs a following character that ends the number; one that touches the
        // end of the text is left to number(), which knows about cut-off input. Leading zeros such
        // as 007 go there too and are refused, while a single 0 passes.
        if (digits > 0 && q < end_ && !is_digit(*q) && *q != '.' && *q != 'e' && *q != 'E' &&
            (digits == 1 || start[*start == '-' ? 1 : 0] != '0')) {
            p_ = q;
            return Value::integer(double(*start == '-' ? -acc : acc));
        }
        const Number n = number();
        switch (n.kind) {
        case Number::Int:
            return Value::integer(double(n.i));
        case Number::UInt:
            return Value::integer(double(n.u));
        case Number::Real:
            break;
        }
        // A whole number beyond 64 bits still counts as an integer when written as one.
        const bool whole =
            std::find_if(start, p_, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == p_;
        // number() gives Real for both 100000000000000000000 and 1e20, so the spelling decides:
        // the first is an Int cell, the second a Real one. This matches write_whole, which writes
        // large Int cells without an exponent.
        return whole ? Value::integer(n.d) : Value::real(n.d);
    }

    // Does not look at what follows the word: in "nullx" the x is refused by the caller's next
    // step.
    void literal(std::string_view word) {
        if (std::size_t(end_ - p_) < word.size()) {
            // When the text is cut off inside a word, what is there must still match: "nu" asks
            // for more, "nx" is an error at once.
            if (!complete_ && std::memcmp(p_, word.data(), std::size_t(end_ - p_)) == 0) throw Incomplete{};
            fail("invalid literal");
        }
        if (std::memcmp(p_, word.data(), word.size()) != 0) fail("invalid literal");
        p_ += word.size();
    }

    // Builds the JSON tree for one value; depth is the number of brackets already open around it.
    Json value(int depth) {
        switch (next()) {
        case '{': {
            open('{', depth);
            Json obj = Json::object();
            // Members are added through the object's own container, as add_member() needs it, and
            // not through the JSON object's operator[].
            auto& members = obj.get_ref<Json::object_t&>();
            std::unordered_map<std::string, std::size_t> index; // used once an object grows large
            if (next() == '}') {
                ++p_;
                return obj;
            }
            std::string key;
            do {
                string(key);
                take(':', "expected ':'");
                Json member = value(depth + 1);
                // key is moved away and used again in the next round, which works because string()
                // clears it before filling it.
                add_member(members, index, std::move(key), std::move(member));
            } while (more('}'));
            return obj;
        }
        case '[': {
            open('[', depth);
            Json arr = Json::array();
            if (next() == ']') {
                ++p_;
                return arr;
            }
            do {
                arr.push_back(value(depth + 1));
            } while (more(']'));
            return arr;
        }
        case '"': {
            std::string s;
            string(s);
            return Json(std::move(s));
        }
        case 't':
            literal("true");
            return Json(true);
        case 'f':
            literal("false");
            return Json(false);
        case 'n':
            literal("null");
            return Json(nullptr);
        default:
            break;
        }
        if (*p_ != '-' && !is_digit(*p_)) fail("unexpected character");
        const Number n = number();
        // The three kinds are kept apart in the JSON value, so 64-bit integers in the meta or
        // other members are stored without rounding.
        switch (n.kind) {
        case Number::Int:
            return Json(n.i);
        case Number::UInt:
            return Json(n.u);
        case Number::Real:
            break;
        }
        return Json(n.d);
    }

    // Reads over one value, checking it as thoroughly as value() but keeping nothing.
    void skip(int depth) {
        switch (next()) {
        case '{':
            open('{', depth);
            if (next() == '}') {
                ++p_;
                return;
            }
            do {
                // Nested calls overwrite scratch_ too, which does no harm as the name is not
                // needed once it has been checked.
                string(scratch_);
                take(':', "expected ':'");
                skip(depth + 1);
            } while (more('}'));
            return;
        case '[':
            open('[', depth);
            if (next() == ']') {
                ++p_;
                return;
            }
            do {
                skip(depth + 1);
            } while (more(']'));
            return;
        case '"':
            string(scratch_);
            return;
        case 't':
            literal("true");
            return;
        case 'f':
            literal("false");
            return;
        case 'n':
            literal("null");
            return;
        default:
            if (*p_ != '-' && !is_digit(*p_)) fail("unexpected character");
            number();
        }
    }

    // "rows": a list of lists, read straight into the table; the texts of values that are
    // not numbers into `texts`.
    void rows(Table& table, CellTexts& texts, int depth) {
        open('[', depth);
        table.clear();
        texts.clear();
        if (next() == ']') {
            ++p_;
            return;
        }
        std::size_t count = 0;
        do {
            // Checked ahead of open() so that the message says what is wrong with the row and not
            // merely that a bracket is missing.
            if (next() != '[') fail("a row is not a list");
            const char* row_start = p_;
            open('[', depth + 1);
            // Starts at 0 for each row. Rows may differ in length; nothing here compares them with
            // the columns.
            std::size_t column = 0;
            if (next() == ']') {
                ++p_;
            } else {
                do {
                    const char c = next();
                    if (c == '-' || is_digit(c)) {
                        table.push(number_value());
                    } else if (c == '"') {
                        // Another tool's placeholder ("n/a", "Fehler"): kept, so an export can show it.
                        string(scratch_);
                        // count is still the index of the row being read, as it only goes up after
                        // end_row(). Texts are therefore added in ascending order of row and
                        // column, which the binary search in CellTexts::at relies on.
                        texts.add(count, column, scratch_);
                        table.push(Value::other());
                    } else if (c == 'n') {
                        // A null keeps its place in the row but gets no text, so looking up its
                        // text finds nothing.
                        literal("null");
                        table.push(Value::other());
                    } else {
                        // What remains is true, false, an object or a list; its JSON text is kept.
                        // Depth goes up by two for the list of rows and the row itself.
                        texts.add(count, column, dump(value(depth + 2)));
                        table.push(Value::other());
                    }
                    ++column;
                } while (more(']'));
            }
            table.end_row();
            if (++count == 1) {
                // Rows of one run look alike: size the table from the first one.
                const auto row_bytes = std::size_t(p_ - row_start) + 2;
                // An estimate from the bytes left, the 2 above standing for the ", " between rows.
                // A first row "[1, 2, 3]" counts 9 + 2 = 11 bytes, so with 1100 bytes to go room
                // is made for 102 rows. The divisor is at least 4, even for an empty row.
                const auto expected = std::size_t(end_ - p_) / row_bytes + 2;
                table.reserve(expected, table.row(0).size());
                // Asks for the row's address again after reserve(), which may have moved the
                // cells, and before the rest of the room is filled.
                advise_large(table.row(0).data(), expected * table.row(0).size() * sizeof(Value));
            }
        } while (more(']'));
    }

    // Keeps the names in file order, repeated ones included. string() has already checked the
    // UTF-8, so the conversion replaces nothing.
    QStringList columns(int depth) {
        open('[', depth);
        QStringList out;
        if (next() == ']') {
            ++p_;
            return out;
        }
        std::string s;
        do {
            if (next() != '"') fail("a column name is not a string");
            string(s);
            out << QString::fromUtf8(s.data(), qsizetype(s.size()));
        } while (more(']'));
        return out;
    }

private:
    // Whether a decimal number that does not fit a double is too small (rather than too large).
    static bool underflows(const char* digits, const char* int_end, const char* exp_at, const char* end) {
        // Meant only for numbers from_chars has called out of range. It adds the exponent to the
        // place of the first non-zero digit: 123e400 gives 2 + 400, too large; 0.001e-400 gives -3
        // - 400, too small. The exponent is capped while reading, so a very long one cannot
        // overflow.
        long long exp = 0;
        if (exp_at) {
            const char* e = exp_at + 1;
            const bool neg = e < end && *e == '-';
            if (e < end && (*e == '+' || *e == '-')) ++e;
            for (; e < end && is_digit(*e); ++e)
                exp = std::min(exp * 10 + (*e - '0'), 1'000'000'000LL);
            if (neg) exp = -exp;
        }
        // Decimal magnitude of the first non-zero digit.
        for (const char* d = digits; d < int_end; ++d)
            if (*d != '0') return (int_end - d - 1) + exp < 0;
        if (int_end < end && *int_end == '.') {
            // The first digit after the point stands for 10^-1, and each further one for one power
            // less.
            long long pos = -1;
            for (const char* d = int_end + 1; d < end && is_digit(*d); ++d, --pos)
                if (*d != '0') return pos + exp < 0;
        }
        return true;
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    // False when the text is only the start of a file; decides between Incomplete and an error at
    // the end.
    bool complete_;
    // Reused for strings that are only checked or copied elsewhere, sparing an allocation for
    // each. The next string read into it overwrites the contents.
    std::string scratch_;
};

// Uses Qt's own file name encoding outside Windows, so the standard library reaches the same file
// as a QFile given the same path.
std::filesystem::path fs_path(const QString& path) {
#if defined(Q_OS_WIN)
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// Always throws, so callers need no return after it.
[[noreturn]] void file_error(const QString& path, const QString& reason) {
    throw RunError(QStringLiteral("%1: %2").arg(path, reason).toStdString());
}

// Makes the file's data durable before it is renamed into place.
bool sync_file(QFile& file) {
#if defined(Q_OS_WIN)
    // Only covers what has reached the system: QFile's own buffer must be flushed before this is
    // called.
    return ::_commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

// Makes a rename durable: the folder's entry is on the disk as well.
void sync_folder(const QString& file_path) {
#if !defined(Q_OS_WIN)
    // Failure is ignored on purpose: by now the rename has happened and the new file is in use, so
    // there is nothing to take back.
    const QByteArray dir = QFile::encodeName(QFileInfo(file_path).absolutePath());
    const int fd = ::open(dir.constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(file_path);
#endif
}

} // namespace

// ------------------------------------------------------------------ writing

TextBuffer::TextBuffer(std::size_t expected) {
    text_.reserve(expected < 64 ? 64 : expected);
    // The advice comes before the resize, because the resize writes to the pages and they would
    // already be in place by then.
    advise_large(text_.data(), text_.capacity());
    text_.resize(text_.capacity());
}

void append_double(std::string& out, double v) {
    // Room for the 32 characters write_double allows for the number, plus the ".0" it may add.
    char buf[40];
    out.append(buf, write_double(buf, v));
}

// Needs MAX_VALUE_TEXT bytes at the given place and returns the position after the last one
// written; no terminating zero is added.
char* write_value(char* at, const Value& v) {
    switch (v.kind) {
    case Value::Kind::Int:
        // An Int cell is written as 5 and a Real one as 5.0, which is how the reader tells them
        // apart again. An Int whose number is not whole falls back to write_double, so NaN still
        // ends up as null.
        return is_whole(v.number) ? write_whole(at, v.number) : write_double(at, v.number);
    case Value::Kind::Real:
        return write_double(at, v.number);
    case Value::Kind::Missing:
    case Value::Kind::Other:
        break;
    }
    std::memcpy(at, "null", 4);
    return at + 4;
}

void append_value(std::string& out, const Value& v) {
    char buf[MAX_VALUE_TEXT];
    out.append(buf, write_value(buf, v));
}

// Unlike write_value, this names NaN and the infinities, and gives an empty text for cells that
// hold no number.
std::string value_text(const Value& v) {
    if (!v.is_number()) return {};
    if (std::isnan(v.number)) return "nan";
    if (std::isinf(v.number)) return v.number > 0 ? "inf" : "-inf";
    std::string out;
    append_value(out, v);
    return out;
}

// Everything above 0x7F is escaped, so the output is plain ASCII whatever the input. Stretches
// that need no escape are copied in one piece.
void append_string(std::string& out, std::string_view utf8) {
    out += '"';
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    std::size_t i = 0;
    while (i < n) {
        std::size_t j = i;
        while (j < n && s[j] >= 0x20 && s[j] < 0x80 && s[j] != '"' && s[j] != '\\')
            ++j;
        out.append(utf8.data() + i, j - i);
        i = j;
        if (i == n) break;
        const unsigned char c = s[i];
        if (c < 0x80) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                append_escape(out, c);
            }
            ++i;
            continue;
        }
        std::uint32_t cp = 0;
        const int len = decode_utf8(s + i, n - i, cp);
        if (len == 0) {
            // Each undecodable byte becomes one U+FFFD and reading resumes at the very next byte,
            // so bad input never makes the write fail and the intact characters after it are kept.
            append_escape(out, 0xFFFD);
            ++i;
            continue;
        }
        i += std::size_t(len);
        if (cp < 0x10000) {
            append_escape(out, cp);
        } else {
            cp -= 0x10000;
            append_escape(out, 0xD800 + (cp >> 10));
            append_escape(out, 0xDC00 + (cp & 0x3FF));
        }
    }
    out += '"';
}

std::string dump(const Json& value) {
    std::string out;
    dump_into(out, value);
    return out;
}

// The meta object goes first so that scan_meta can find it in the opening part of a file without
// going through the rows.
std::string dump_run(const Json& meta, const Table& table) {
    std::size_t cells = 0;
    for (std::size_t r = 0; r < table.row_count(); ++r)
        cells += table.row(r).size();
    std::string head = "{\"meta\": ";
    dump_into(head, meta);
    head += ", \"columns\": [";
    for (qsizetype c = 0; c < table.columns.size(); ++c) {
        if (c > 0) head += ", ";
        const QByteArray name = table.columns[c].toUtf8();
        append_string(head, std::string_view(name.constData(), std::size_t(name.size())));
    }
    head += "], \"rows\": [";

    // A guess at the size: nine bytes for a cell with its separator, and four for each row's
    // brackets and the ", " before the next. Single values can be longer.
    TextBuffer out(head.size() + cells * 9 + table.row_count() * 4 + 16);
    out.put(head);
    for (std::size_t r = 0; r < table.row_count(); ++r) {
        if (r > 0) out.put(", ");
        out.put('[');
        bool first = true;
        for (const Value& v : table.row(r)) {
            if (!first) out.put(", ");
            first = false;
            out.value(v);
        }
        out.put(']');
    }
    out.put("]}");
    return out.take();
}

// ------------------------------------------------------------------ reading

Json parse(std::string_view text) {
    Reader r(text, true);
    Json v = r.value(0);
    r.finish();
    return v;
}

RunDoc parse_run(std::string_view text) {
    Reader r(text, true);
    RunDoc doc;
    if (r.next() != '{') {
        // The value is read to its end before the complaint, so broken text is reported as invalid
        // JSON with its position, and only well-formed text as the wrong kind of document. The
        // checks on "columns" and "rows" do the same for their values.
        r.value(0);
        r.finish();
        throw RunError("the file holds no JSON object");
    }
    r.open('{', 0);
    if (r.next() == '}') {
        r.take('}', "expected '}'");
        r.finish();
        return doc;
    }
    // Members other than the three known ones are collected here in file order, so they are not
    // lost. The reference stays valid because doc.other itself is not assigned again.
    auto& others = doc.other.get_ref<Json::object_t&>();
    std::unordered_map<std::string, std::size_t> index;
    std::string key;
    do {
        r.string(key);
        r.take(':', "expected ':'");
        if (key == "meta") {
            Json meta = r.value(1);
            if (!meta.is_object()) throw RunError("\"meta\" is not an object");
            doc.meta = std::move(meta);
        } else if (key == "columns") {
            if (r.next() != '[') {
                r.value(1);
                throw RunError("\"columns\" is not a list");
            }
            doc.table.columns = r.columns(1);
        } else if (key == "rows") {
            if (r.next() != '[') {
                r.value(1);
                throw RunError("\"rows\" is not a list");
            }
            r.rows(doc.table, doc.texts, 1);
        } else {
            // The name is copied, as key is filled again in the next round.
            add_member(others, index, std::string(key), r.value(1));
        }
    } while (r.more('}'));
    r.finish();
    return doc;
}

// Finds the meta object with as little reading as possible. With complete false, an incomplete
// result means the answer lies beyond the given text, and the caller has to come back with more of
// the file.
MetaScan scan_meta(std::string_view text, bool complete) {
    MetaScan scan;
    try {
        Reader r(text, complete);
        if (r.next() != '{') throw RunError("the file holds no JSON object");
        r.open('{', 0);
        if (r.next() == '}') return scan;
        std::string key;
        do {
            r.string(key);
            r.take(':', "expected ':'");
            if (key == "meta") {
                Json meta = r.value(1);
                if (!meta.is_object()) throw RunError("\"meta\" is not an object");
                scan.meta = std::move(meta);
                // Stops right here: what follows the meta object is not looked at, so damage in
                // the rows does not show in this scan.
                return scan;
            }
            r.skip(1);
        } while (r.more('}'));
        // Reached only when the object closed without a "meta" member. Extra text already in sight
        // is an error even in a cut-off text.
        if (complete)
            r.finish();
        else if (r.at_end())
            scan.incomplete = true; // text after the document may follow
        else
            r.finish();
    } catch (const Incomplete&) {
        // The meta is assigned only just before returning, so an incomplete scan never carries
        // half of one.
        scan.incomplete = true;
    }
    return scan;
}

// ------------------------------------------------------------------ files

std::string read_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) file_error(path, f.errorString());
    std::string out;
    // One more byte than the size says, so the end of the file is seen in the same read.
    const auto expected = std::size_t(std::max<qint64>(f.size(), 0)) + 1;
    // Reserved and advised before the first resize touches the memory. The reported size is only a
    // starting point; the loop goes on until a read returns nothing, so a file that grew meanwhile
    // is read on to its end.
    out.reserve(expected);
    advise_large(out.data(), out.capacity());
    std::size_t chunk = expected;
    for (;;) {
        const std::size_t at = out.size();
        out.resize(at + std::max<std::size_t>(chunk, 65536));
        const qint64 got = f.read(out.data() + at, qint64(out.size() - at));
        if (got < 0) file_error(path, f.errorString());
        // Cuts the buffer back to the bytes that really arrived. For a file of 1,000,000 bytes the
        // first round asks for 1,000,001 and gets one less; the second gets 0 and ends the loop.
        out.resize(at + std::size_t(got));
        if (got == 0) break;
        chunk = 65536;
    }
    return out;
}

// Gives at most limit bytes, or the whole file if it is shorter; limit must not be negative. The
// cut can fall inside a number or a character, which a scan with complete set to false allows for.
std::string read_head(const QString& path, qint64 limit) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) file_error(path, f.errorString());
    std::string out(std::size_t(limit), '\0');
    qint64 have = 0;
    while (have < limit) {
        const qint64 got = f.read(out.data() + have, limit - have);
        if (got < 0) file_error(path, f.errorString());
        if (got == 0) break;
        have += got;
    }
    out.resize(std::size_t(have));
    return out;
}

namespace {

// A new file beside `path` under a name nobody can have foreseen, made exclusively: an
// existing file or a link planted under that name makes the attempt fail instead of being
// written through. Like any new file it gets the mode the user's umask leaves of 0666.
QString open_temp_beside(const QString& path, QFile& file) {
    // The temporary file lies in the target's own folder, because a rename cannot cross from one
    // file system to another.
    const QFileInfo info(path);
    // The target's name may take all 255 bytes a folder allows; the temporary name carries
    // only as much of it as leaves room for the dot, the random part and ".tmp".
    QString shown = info.fileName();
    // Measured in encoded bytes, since one character may take several. With the dots, at most ten
    // random characters and ".tmp", the longest name is 1 + 200 + 1 + 10 + 4 = 216 bytes.
    while (QFile::encodeName(shown).size() > 200)
        shown.chop(1);
    // Chopping works on UTF-16 units and may leave the first half of a pair at the end, which is
    // no character by itself.
    if (!shown.isEmpty() && shown.back().isHighSurrogate()) shown.chop(1);
    const QString stem = info.absolutePath() + QStringLiteral("/.") + shown + QLatin1Char('.');
    QString name;
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = stem + QString::number(QRandomGenerator::system()->generate64() & 0xFFFFFFFFFFFFull, 36) +
               QStringLiteral(".tmp");
        file.setFileName(name);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return name;
        // If the folder is missing, no other name would do better, so the remaining attempts are
        // skipped.
        if (!QFileInfo(info.absolutePath()).isDir()) break;
    }
    file_error(name, file.errorString());
}

// A file that replaces another keeps the other's mode (an export the operator made
// readable for colleagues stays so, a private one stays private).
void keep_mode(QFile& file, const QString& path) {
#if !defined(Q_OS_WIN)
    // lstat looks at a link itself and not at its target, so only a regular file passes on its
    // nine permission bits. If nothing is there yet, the new file keeps the mode it was created
    // with.
    struct stat old {};
    if (::lstat(QFile::encodeName(path).constData(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(file.handle(), old.st_mode & 0777);
#else
    Q_UNUSED(file);
    Q_UNUSED(path);
#endif
}

} // namespace

// The order carries the guarantee: write, flush, sync, close, and only then rename. Until the
// rename the old file is untouched, so a failure or crash before it leaves the previous contents
// under path.
void write_atomically(const QString& path, std::string_view bytes) {
    QFile f;
    const QString temp = open_temp_beside(path, f);
    // Always ends in a throw. The reason is passed in as a finished text, so closing the file
    // cannot change it.
    const auto fail = [&](const QString& reason) {
        f.close();
        QFile::remove(temp);
        file_error(temp, reason);
    };
    // Done before the first byte goes in, so the new text of a private file does not sit under the
    // wider default mode in the meantime.
    keep_mode(f, path);
    qint64 done = 0;
    while (done < qint64(bytes.size())) {
        const qint64 n = f.write(bytes.data() + done, qint64(bytes.size()) - done);
        // A write that takes nothing counts as a failure too; otherwise the loop would never end.
        if (n <= 0) fail(f.errorString());
        done += n;
    }
    if (!f.flush()) fail(f.errorString());
    if (!sync_file(f)) fail(QString::fromLocal8Bit(std::strerror(errno)));
    f.close();
    // Closing can bring up an error as well, so it is checked before the old file is given up.
    if (f.error() != QFileDevice::NoError) fail(f.errorString());
    // Not routed through fail(), so that the error naming the target reaches the caller unchanged
    // once the temporary file is gone.
    try {
        replace_file(temp, path);
    } catch (...) {
        QFile::remove(temp);
        throw;
    }
    sync_folder(path);
}

// An existing file at the target is replaced in one step. Both paths must be on the same file
// system.
void replace_file(const QString& from, const QString& to) {
    std::error_code ec;
    std::filesystem::rename(fs_path(from), fs_path(to), ec);
    if (ec) file_error(to, QString::fromLocal8Bit(ec.message().c_str()));
}

// Returns false when there was nothing at the path, and throws only when the removal failed. An
// empty folder at that path would be removed too.
bool remove_file(const QString& path) {
    std::error_code ec;
    const bool removed = std::filesystem::remove(fs_path(path), ec);
    if (ec) file_error(path, QString::fromLocal8Bit(ec.message().c_str()));
    return removed;
}

} // namespace kelvra::runfile

namespace kelvra {

// A binary search, so texts_ must be ordered by row and then column. The view points into the
// stored text and must not be used after the texts change. An empty string in the file gives an
// empty view, which is not the same as no result.
std::optional<std::string_view> CellTexts::at(std::size_t row, std::size_t column) const {
    const auto it = std::lower_bound(texts_.begin(), texts_.end(), std::pair{row, column},
                                     [](const Entry& e, const std::pair<std::size_t, std::size_t>& cell) {
                                         return std::pair{e.row, e.column} < cell;
                                     });
    // lower_bound stops at the first entry not before the cell, which may belong to a later cell,
    // hence the comparison of both numbers.
    if (it == texts_.end() || it->row != row || it->column != column) return std::nullopt;
    return std::string_view(it->text);
}

} // namespace kelvra
