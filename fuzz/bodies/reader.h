#pragma once
// Takes numbers and byte runs from the front of a fuzzer input; past the end it yields
// zeros and empty runs, so every input is a complete script.

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace kelvra::fuzz {

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    int byte() { return done() ? 0 : data_[at_++]; }
    int word() {
        const int high = byte();
        return (high << 8) | byte();
    }
    QByteArray bytes(std::size_t n) {
        const std::size_t take = n < size_ - at_ ? n : size_ - at_;
        QByteArray out(reinterpret_cast<const char*>(data_ + at_), qsizetype(take));
        at_ += take;
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

} // namespace kelvra::fuzz
