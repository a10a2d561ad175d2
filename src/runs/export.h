#pragma once
// Exports of a table of samples for people: a workbook with the samples under German
// headings, three charts against time and a sheet of facts, or plain CSV.
//
// Numbers keep a decimal point whatever the process locale. A destination is written under a
// temporary name beside it and moved into place, so a failed export leaves it untouched.

#include "runs/runfile.h"
#include "view/table.h"

#include <QString>

#include <array>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace kelvra {

// A table that cannot be exported, or a destination that cannot be written.
class ExportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The meta facts a workbook shows on its Info sheet (the run file's "name", "created" and
// "created_iso"); every one may be absent.
struct ExportMeta {
    std::optional<QString> name;
    std::optional<double> created; // seconds since 1970-01-01 UTC
    std::optional<QString> created_iso;

    static ExportMeta from_json(const Json& meta);
};

struct Heading {
    Channel channel;
    std::string_view text;
};
// Workbook headings, in the order of the workbook's columns.
inline constexpr std::array<Heading, CHANNEL_COUNT> HEADINGS{{
    {CH_T, "Zeit [s]"},
    {CH_CELL_CURRENT, "Strom [A]"},
    {CH_SETPOINT, "Sollwert [A]"},
    {CH_CELL_VOLTAGE, "Zellenspannung [V]"},
    {CH_BREAKTHROUGH, "Durchbruch [V]"},
    {CH_CTRL_VOLTAGE, "Steuerspannung [V]"},
    {CH_POWER, "Leistung [W]"},
    {CH_REG_PHASE, "Zustand"},
    {CH_STATUS, "Statuswort"},
}};

struct CellFormat {
    Channel channel;
    std::string_view code;
};
// Number formats of the workbook's columns; channels not listed keep the general format.
inline constexpr std::array<CellFormat, 7> FORMATS{{
    {CH_T, "0.00"},
    {CH_CELL_CURRENT, "0.0"},
    {CH_SETPOINT, "0.0"},
    {CH_CELL_VOLTAGE, "0.0"},
    {CH_BREAKTHROUGH, "0.0"},
    {CH_CTRL_VOLTAGE, "0.0"},
    {CH_POWER, "0.0"},
}};

// One line of a chart: the channel, its colour token and that token's colour (RRGGBB), and
// whether it is a reference (setpoint, breakthrough: thinner and dashed) or a measurement.
struct ChartSeries {
    Channel channel;
    std::string_view token;
    std::string_view rgb;
    bool reference;
};
struct ChartSpec {
    std::string_view title;
    int count;
    std::array<ChartSeries, 2> series;
};
// The workbook's charts, in order. The control voltage has none.
inline constexpr std::array<ChartSpec, 3> CHARTS{{
    {"Zellenstrom [A]",
     2,
     {{{CH_CELL_CURRENT, "current", "15191E", false}, {CH_SETPOINT, "setpoint", "7C8792", true}}}},
    {"Zellenspannung [V]",
     2,
     {{{CH_CELL_VOLTAGE, "ucell", "1D5BD1", false}, {CH_BREAKTHROUGH, "breakthrough", "D18A16", true}}}},
    {"Leistung [W]", 1, {{{CH_POWER, "power", "7A3DBF", false}, {CH_POWER, "power", "7A3DBF", false}}}},
}};

// Save-dialog filters in Qt's syntax; the workbook first, so it is the default.
inline constexpr char EXPORT_FILTERS[] = "Excel-Arbeitsmappe (*.xlsx);;CSV (*.csv)";

// The path a save dialog answered, with ".csv" (when the chosen filter mentions csv) or
// ".xlsx" appended unless it already ends in one of them (any letter case).
QString ensure_suffix(const QString& path, const QString& filter);

// Every function takes the texts of the table's values that are not numbers (a stored run's
// `texts`); such a value without a text (a null) is written empty.

// Writes a workbook when the destination ends in ".xlsx" (any letter case), else CSV.
// Returns the destination.
QString write_run(const QString& dest, const Table& table, const ExportMeta& meta = {},
                  const CellTexts& texts = {});
// The workbook: sheets "Messwerte", "Diagramme" and "Info". A row without a value for a
// present channel, or a status that is not an integer, fails before anything is written.
// A text value is a text cell.
void write_xlsx(const QString& dest, const Table& table, const ExportMeta& meta, const CellTexts& texts = {});
// CSV: the column names, then every row; comma separated, minimal quoting, CR LF line ends.
void write_csv(const QString& dest, const Table& table, const CellTexts& texts = {});
// The bytes write_csv writes.
std::string csv_text(const Table& table, const CellTexts& texts = {});

} // namespace kelvra
