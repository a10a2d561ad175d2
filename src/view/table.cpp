/*
 * Converts channel names between Qt strings and the fixed CHANNELS list, and appends a physical
 * row to a Table.
 */
#include "view/table.h"

namespace kelvra {

int channel_index(const QString& name) {
    const QByteArray utf8 = name.toUtf8();
    return channel_index(std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

QString channel_name(int index) {
    // The -1 that channel_index returns for an unknown name gives an empty string here.
    if (index < 0 || index >= int(CHANNELS.size())) return {};
    const std::string_view n = CHANNELS[std::size_t(index)];
    return QString::fromLatin1(n.data(), qsizetype(n.size()));
}

QStringList channel_names() {
    QStringList out;
    for (int i = 0; i < int(CHANNELS.size()); ++i) out << channel_name(i);
    return out;
}

void Table::add_row(const PhysRow& row) {
    for (int i = 0; i < int(row.size()); ++i)
        push(is_integer_channel(i) ? Value::integer(row[std::size_t(i)]) : Value::real(row[std::size_t(i)]));
    // Without this call the next row's values would join this one.
    end_row();
}

} // namespace kelvra
