/*
 * Looks registers up by name or address and converts between physical values and raw words. Both
 * lookups yield a position in ALL_REGS, which is also the slot in RawWords, so a word stored by
 * name is found through its Reg too.
 */
#include "link/registers.h"

#include <QStringList>

#include <cfenv>
#include <cmath>
#include <limits>

namespace kelvra {

namespace {
// Inverts ALL_REGS at compile time: each entry holds the index of the register at that address,
// and gaps such as 0x09 keep -1. A register at 0x30 or above would break the constant evaluation.
constexpr std::array<int, 0x30> make_addr_table() {
    std::array<int, 0x30> table{};
    for (auto& t : table) t = -1;
    for (std::size_t i = 0; i < ALL_REGS.size(); ++i) table[std::size_t(ALL_REGS[i].addr)] = int(i);
    return table;
}
constexpr std::array<int, 0x30> ADDR_TABLE = make_addr_table();

QString text(std::string_view sv) { return QString::fromUtf8(sv.data(), qsizetype(sv.size())); }
} // namespace

int reg_index_of_addr(int addr) {
    return addr < 0 || addr >= int(ADDR_TABLE.size()) ? -1 : ADDR_TABLE[std::size_t(addr)];
}

// At scale 10, 0.25 gives 2.5 and rounds to 2, while 0.75 gives 7.5 and rounds to 8.
std::int64_t Reg::to_raw(double physical) const {
    const double product = physical * scale;
    // Beyond +-2^62 there is no word to speak of; such values only need to stay out of range.
    if (!std::isfinite(product) || std::fabs(product) > 4.0e18) return std::numeric_limits<std::int64_t>::min();
    // nearbyint rounds in the current mode, which is to-nearest, ties to even.
    return std::int64_t(std::nearbyint(product));
}

QString Reg::fmt(int raw) const {
    if (scale == 1) return QString::number(raw);
    return QString::asprintf("%.1f", to_physical(raw));
}

const Reg* RegsByName::find(const QString& name) const {
    const QByteArray utf8 = name.toUtf8();
    return find(std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

QString phase_name(int phase) {
    for (const auto& [value, name] : PHASE_NAMES)
        if (value == phase) return text(name);
    return {};
}

QString store_status_text(int status) {
    for (const auto& [value, name] : STORE_STATUS)
        if (value == status) return text(name);
    return {};
}

bool RawWords::insert(std::string_view name, int raw) {
    const int i = reg_index(name);
    if (i < 0) return false;
    // A number outside a word empties the slot, erasing any earlier word, yet the call returns
    // true: the result only tells whether the name is known.
    words_[std::size_t(i)] = raw < 0 || raw > 0xFFFF ? -1 : raw;
    return true;
}

bool RawWords::contains(std::string_view name) const {
    const int i = reg_index(name);
    return i >= 0 && words_[std::size_t(i)] >= 0;
}

int RawWords::value(std::string_view name, int fallback) const {
    const int i = reg_index(name);
    if (i < 0 || words_[std::size_t(i)] < 0) return fallback;
    return words_[std::size_t(i)];
}

int RawWords::size() const {
    int n = 0;
    // The sink slot at REG_COUNT is left out of the count.
    for (std::size_t i = 0; i < REG_COUNT; ++i) n += words_[i] >= 0;
    return n;
}

QStringList RawWords::names() const {
    QStringList out;
    for (std::size_t i = 0; i < REG_COUNT; ++i)
        if (words_[i] >= 0) out << ALL_REGS[i].qname();
    return out;
}

} // namespace kelvra
