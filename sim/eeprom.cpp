/*
 * Keeps the stored parameters as an array of raw words reached by register address, and converts
 * that array to and from a text file. Loading starts from the factory values and lays the file's
 * entries over them, while saving writes every stored register. File problems are thrown as
 * EepromError, except that a missing file is an ordinary empty result.
 */
#include "eeprom.h"

#include "link/registers.h"

#include <QFile>
#include <QSaveFile>
#include <QSet>

namespace kelvra::sim {

namespace {

// Gives -1 for an address that is not stored; get then returns 0 and set does nothing.
int slot_of(int addr) {
    for (std::size_t i = 0; i < STORED_ADDRS.size(); ++i)
        if (STORED_ADDRS[i] == addr) return int(i);
    return -1;
}

QString name_of(int addr) {
    const int i = reg_index_of_addr(addr);
    return i < 0 ? QString() : ALL_REGS[std::size_t(i)].qname();
}

} // namespace

int EepromImage::get(int addr) const {
    const int i = slot_of(addr);
    return i < 0 ? 0 : words[std::size_t(i)];
}

void EepromImage::set(int addr, int value) {
    const int i = slot_of(addr);
    // Keeps the low 16 bits, so 0x12345 is stored as 0x2345 and -1 as 65535.
    if (i >= 0) words[std::size_t(i)] = value & 0xFFFF;
}

EepromImage factory_image(int slave) {
    EepromImage image;
    image.set(regs::ramp.addr, 0);          // no ramp: a setpoint step is followed at once
    image.set(regs::breakthrough.addr, 30); // 3.0 V, the knee of the bench's usual cell
    image.set(regs::direction.addr, 0);
    image.set(regs::tune_step.addr, 1);     // 0.1 V of control voltage per approach step
    image.set(regs::tune_dwell.addr, 24);   // 240 ms between steps, well above the plant's 20 ms
    image.set(regs::tune_detect.addr, 3);   // 0.3 A: clear of the measurement noise
    image.set(regs::tune_kp.addr, 0);       // pure integral control
    image.set(regs::tune_ki.addr, 50);      // about 0.5 s to the setpoint without overshoot
    image.set(regs::manual_limit.addr, 20); // 2.0 A in manual drive
    image.set(regs::tune_start.addr, 1000); // 1.0 V control: the supply's lowest output, 2.4 V
    image.set(regs::slave_addr.addr, slave);
    return image;
}

std::optional<EepromImage> load_image(const QString& path) {
    QFile file(path);
    if (!file.exists()) return std::nullopt;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw EepromError(QStringLiteral("cannot read EEPROM file %1: %2").arg(path, file.errorString()));
    // Registers the file does not mention keep their factory value, so a file holding only some of
    // them is valid.
    EepromImage image = factory_image();
    QSet<int> seen;
    int line_no = 0;
    while (!file.atEnd()) {
        // Skipped lines count too, so the number in an error matches the line in an editor.
        ++line_no;
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const auto where = QStringLiteral("EEPROM file %1, line %2: ").arg(path, QString::number(line_no));
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Catches both a missing "=" (-1) and an empty name (0).
        if (eq <= 0) throw EepromError(where + QStringLiteral("expected name=value"));
        const QString name = line.left(eq).trimmed();
        const Reg* reg = BY_NAME.find(name);
        // A register that exists but is not stored is refused as well, since set would silently
        // drop its value.
        if (!reg || slot_of(reg->addr) < 0)
            throw EepromError(where + QStringLiteral("%1 is not a stored register").arg(name));
        if (seen.contains(reg->addr)) throw EepromError(where + QStringLiteral("%1 given twice").arg(name));
        bool ok = false;
        // Decimal only: "0x10" fails here. Out-of-range values are refused, because set would
        // otherwise wrap them.
        const int value = line.mid(eq + 1).trimmed().toInt(&ok);
        if (!ok || value < 0 || value > 0xFFFF)
            throw EepromError(where + QStringLiteral("the value of %1 is not a word (0 to 65535)").arg(name));
        seen.insert(reg->addr);
        image.set(reg->addr, value);
    }
    // Without this check, a read that broke off early would pass for a short file, with defaults
    // in place of the rest.
    if (file.error() != QFileDevice::NoError)
        throw EepromError(QStringLiteral("cannot read EEPROM file %1: %2").arg(path, file.errorString()));
    return image;
}

void save_image(const QString& path, const EepromImage& image) {
    // QSaveFile writes to a temporary file and replaces the target only in commit, so a failure
    // leaves the old image intact. An earlier write error also makes commit fail, so checking it
    // there is enough.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        throw EepromError(QStringLiteral("cannot write EEPROM file %1: %2").arg(path, file.errorString()));
    QByteArray text = "# kelvra-sim EEPROM image: raw register words\n";
    for (int addr : STORED_ADDRS)
        text += (name_of(addr) + QStringLiteral("=%1\n").arg(image.get(addr))).toUtf8();
    file.write(text);
    if (!file.commit())
        throw EepromError(QStringLiteral("cannot write EEPROM file %1: %2").arg(path, file.errorString()));
}

} // namespace kelvra::sim
