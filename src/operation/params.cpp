/*
 * Turns a parameter register's name into the German text an operator reads, its label or its help.
 * The help texts are held here as UTF-8 and the labels come from the header; both tables have the
 * same type, so a single linear search serves them. A name that is not in the table gives an empty
 * string and no error.
 */
#include "operation/params.h"

namespace kelvra {

// The size is part of the type that lookup takes, so a parameter added here needs the nine raised
// here, in the header and in lookup, and a label beside it. The order of the entries does not
// matter to the search.
const std::array<std::pair<std::string_view, std::string_view>, 9> PARAM_HELP{{
    {"ramp", "Wie schnell der Sollstrom steigen darf. 0 = sofort. Senken wirkt immer ohne Verzögerung."},
    {"breakthrough",
     "Zellspannung, ab der Strom zu fließen beginnt. Die Anfahrphase gibt hier an die Regelung ab. "
     "Unter 2,4 V wirkungslos — so wenig kann das Netzteil nicht."},
    {"slave_addr",
     "Modbus-Adresse dieser Platine (1–247). Wirkt sofort — die Verbindung folgt mit — und bleibt nach "
     "„Auf der Platine speichern“ auch über einen Neustart. Nur bei Sollwert 0 änderbar. Mehrere Platinen "
     "an einem Bus brauchen je eine eigene Adresse: jede einzeln anschließen und vergeben."},
    {"tune_step", "Um wieviel die Steuerspannung pro Anfahrschritt steigt."},
    {"tune_detect",
     "Ab welchem Strom die Zelle als leitend gilt und die Anfahrphase endet. Muss über dem Messrauschen "
     "liegen."},
    {"tune_ki",
     "Wie hart der Regler einer Abweichung nachgeht: Stellgeschwindigkeit pro 0,1 A Abweichung. Größer = "
     "schneller, zu groß = Überschwingen. Am Prüfstand: 50 → etwa 0,5 s bis zum Sollwert ohne "
     "Überschwingen."},
    {"tune_start",
     "Wohin die Steuerspannung beim Anfahren zuerst springt. 1000 mV = die kleinste vom Netzteil "
     "spezifizierte Steuerspannung (2,4 V Ausgang). Tiefer nur für Zellen, deren Knie darunter liegt — "
     "unser Gerät ist bis 0,3 V linear gemessen, garantiert ist das nicht."},
    {"tune_dwell",
     "Wartezeit zwischen zwei Anfahrschritten, in 10-ms-Ticks. Muss länger sein als die Strecke braucht — "
     "am Prüfstand gemessen unter 20 ms, 24 Ticks sind reichlich."},
    {"tune_kp",
     "P-Anteil. Bleibt 0: oberhalb des Knies ist die Kennlinie steil, ein P-Anteil verstärkt vor allem das "
     "Messrauschen."},
}};

namespace {

// Compares whole names, case included, and returns a QString with its own copy of the text. The
// table bytes are read as UTF-8, which the umlauts and dashes depend on.
QString lookup(const std::array<std::pair<std::string_view, std::string_view>, 9>& table,
               std::string_view name) {
    for (const auto& [key, text] : table)
        if (key == name) return QString::fromUtf8(text.data(), qsizetype(text.size()));
    return {};
}

} // namespace

QString param_label(std::string_view name) {
    return lookup(PARAM_LABELS, name);
}

// The view only points into the bytes of utf8, so that array has to stay a named local until the
// lookup has returned.
QString param_label(const QString& name) {
    const QByteArray utf8 = name.toUtf8();
    return param_label(std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

QString param_help(std::string_view name) {
    return lookup(PARAM_HELP, name);
}

} // namespace kelvra
