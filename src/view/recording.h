#pragma once
// The in-memory sample buffer: every raw sample of the poll thread becomes one physical row,
// kept in one fixed-capacity ring per channel. Index 0 is the oldest sample kept; when the
// rings are full, an append drops the oldest sample from every ring at once, so index i
// names the same sample in all nine rings.

#include "link/registers.h"
#include "view/table.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>
#include <iterator>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kelvra {

// Two hours at 25 Hz, 25 hours at 2 Hz.
inline constexpr qsizetype BUFFER_LEN = 180000;

// A first-in-first-out sequence of doubles with a fixed capacity. The whole storage is
// reserved by the first push and kept from then on, so no push ever reallocates; its pages
// are touched only as the ring fills.
class Ring {
public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = double;
        using difference_type = std::ptrdiff_t;
        using pointer = const double*;
        using reference = double;

        const_iterator() = default;
        const_iterator(const Ring* ring, qsizetype i) : ring_(ring), i_(i) {}
        double operator*() const { return (*ring_)[i_]; }
        double operator[](difference_type n) const { return (*ring_)[i_ + n]; }
        const_iterator& operator++() { return ++i_, *this; }
        const_iterator operator++(int) { return {ring_, i_++}; }
        const_iterator& operator--() { return --i_, *this; }
        const_iterator operator--(int) { return {ring_, i_--}; }
        const_iterator& operator+=(difference_type n) { return i_ += n, *this; }
        const_iterator& operator-=(difference_type n) { return i_ -= n, *this; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return a.i_ - b.i_;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.i_ <=> b.i_; }

    private:
        const Ring* ring_ = nullptr;
        qsizetype i_ = 0;
    };

    explicit Ring(qsizetype capacity = 0) : capacity_(capacity < 0 ? 0 : capacity) {}

    qsizetype size() const { return size_; }
    qsizetype capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }

    // Index 0 is the oldest value. No range check: callers index below size().
    double operator[](qsizetype i) const {
        qsizetype j = head_ + i;
        if (j >= capacity_) j -= capacity_;
        return data_[std::size_t(j)];
    }
    double front() const { return (*this)[0]; }
    double back() const { return (*this)[size_ - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

    // Appends a value; a full ring drops its oldest value. A ring of capacity 0 keeps nothing.
    void push(double v) {
        if (size_ < capacity_) {
            // Filling: index 0 sits at storage position 0 until the ring is full.
            if (std::size_t(size_) < data_.size()) {
                data_[std::size_t(size_)] = v;
            } else {
                if (data_.capacity() < std::size_t(capacity_)) data_.reserve(std::size_t(capacity_));
                data_.push_back(v);
            }
            ++size_;
        } else if (capacity_ > 0) {
            data_[std::size_t(head_)] = v;
            if (++head_ == capacity_) head_ = 0;
        }
    }
    // Empties the ring; the storage stays for the next pushes.
    void clear() {
        head_ = 0;
        size_ = 0;
    }
    // Copies the values at indices start .. start + count - 1 (inside the ring) to out.
    void copy(qsizetype start, qsizetype count, double* out) const;
    // Bytes held by the storage.
    std::size_t bytes() const { return data_.capacity() * sizeof(double); }

private:
    std::vector<double> data_;
    qsizetype capacity_ = 0;
    qsizetype head_ = 0; // storage position of index 0
    qsizetype size_ = 0;
};

// A raw sample lacked one of the five process registers that every sample carries.
class IncompleteSample : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole number an integer channel holds: the value truncated toward zero, limited to the
// range of int; 0 for a value that is not a number.
int channel_int(double v);

class Recording {
public:
    explicit Recording(qsizetype maxlen = BUFFER_LEN);

    qsizetype maxlen() const { return maxlen_; }
    // The time origin: the stamp of the first live sample, 0 for a loaded run, unset when empty.
    std::optional<double> t0() const { return t0_; }

    // Converts one raw sample stamped on the poll thread's monotonic clock (seconds), stores
    // it and returns its physical row. Throws IncompleteSample, leaving everything unchanged,
    // when one of the five process registers is missing.
    PhysRow append(double stamp, const RawWords& sample);

    // Replaces the contents with a stored run: each row's values paired with the column names
    // by position. Channels without a column, rows too short to reach one, and values that are
    // not numbers read 0; columns that are not channels are ignored. Values are taken as they
    // stand (power is not recomputed). Only the newest maxlen rows are kept.
    void load_rows(const QStringList& columns, const Table& rows);
    void load_rows(const Table& table) { load_rows(table.columns, table); }

    void clear();

    qsizetype size() const { return buf_[0].size(); }
    bool empty() const { return size() == 0; }

    // A channel's ring, read-only.
    const Ring& operator[](Channel ch) const { return buf_[std::size_t(ch)]; }
    // The ring of a channel named by text, or nullptr when the name is not a channel.
    const Ring* find(const QString& name) const;
    bool contains(const QString& name) const { return channel_index(name) >= 0; }

    // The newest value of a channel, or none / the fallback when the recording is empty.
    std::optional<double> last(Channel ch) const;
    double last(Channel ch, double fallback) const;
    // The sample at index i (0 <= i < size()) as a row.
    PhysRow row(qsizetype i) const;

    // The last count values (all when count >= size, none when count <= 0), oldest first.
    QList<double> tail(Channel ch, qsizetype count) const;
    // The values at indices start .. stop - 1, the bounds clamped to the recording.
    QList<double> slice(Channel ch, qsizetype start, qsizetype stop) const;

    // How many trailing samples lie within the last `seconds` of the recording (all of them
    // for no window); at least 1 unless the recording is empty. Walks back from the newest
    // sample and stops at the window's left edge.
    qsizetype visible_count(std::optional<double> seconds) const;

    // Header (the channel names) and one row per sample, oldest first; the integer channels
    // as integers when they hold whole numbers.
    Table rows() const;

    // Index of the first sample with t >= time (size() when there is none), by binary search.
    qsizetype since(double time) const;
    // Index of the sample closest in time, the later one on a tie; none when empty.
    std::optional<qsizetype> nearest(double time) const;

    // Bytes held by the rings.
    std::size_t bytes() const;

private:
    qsizetype maxlen_;
    std::optional<double> t0_;
    std::array<Ring, CHANNEL_COUNT> buf_;
};

// The half-open index range (lo, hi) of the newest stretch of energized samples (phase > 0)
// in a sequence of regulator phases. Trailing samples that are idle or without a phase are
// skipped first, so a finished run is still found after the cell went idle; (0, 0) when no
// sample is energized.
std::pair<qsizetype, qsizetype> last_run(std::span<const double> phases);
std::pair<qsizetype, qsizetype> last_run(std::span<const int> phases);

} // namespace kelvra
