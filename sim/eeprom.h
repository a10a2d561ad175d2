#pragma once
// The parameters the board keeps in its EEPROM, and the file that stands in for the
// EEPROM chip when the simulator is asked to keep it across runs.

#include <QString>

#include <array>
#include <optional>
#include <stdexcept>

namespace kelvra::sim {

// A file that cannot be read or written as an EEPROM image.
class EepromError : public std::runtime_error {
public:
    explicit EepromError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// Register addresses of the stored parameters, in the order the image keeps them:
// ramp, breakthrough, direction, the five tuning registers, manual_limit, tune_start and
// slave_addr. The setpoint is never stored, nor is the bench mode or the manual control
// voltage: a board must never come out of a reset driving the cell.
inline constexpr std::array<int, 11> STORED_ADDRS{0x05, 0x06, 0x07, 0x20, 0x21, 0x22,
                                                  0x23, 0x24, 0x28, 0x29, 0x2A};

// One raw word per stored register, indexed like STORED_ADDRS.
struct EepromImage {
    std::array<int, STORED_ADDRS.size()> words{};

    int get(int addr) const;
    void set(int addr, int value);
    friend bool operator==(const EepromImage&, const EepromImage&) = default;
};

// The firmware's defaults: what a blank EEPROM gives and what "load defaults" restores.
EepromImage factory_image(int slave = 1);

// Reads an image written by save_image. A file that does not exist gives nothing; a file
// that exists but is not a well-formed image throws EepromError, so that a typo in a
// hand-edited file is never overwritten by the next store.
std::optional<EepromImage> load_image(const QString& path);
// Writes the image as "name=value" lines, replacing the file in one step. Throws EepromError.
void save_image(const QString& path, const EepromImage& image);

} // namespace kelvra::sim
