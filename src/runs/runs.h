#pragma once
// The run store: every stored run is one JSON file in the run folder, written in one line
// to a hidden temporary file beside it (ending ".tmp") and moved into place atomically, so
// no reader ever sees half a run.
//
// All functions are called in the GUI thread; failures are RunError (store) or ExportError
// (writing an export), both std::runtime_error, with the system's reason in the text.

#include "runs/runfile.h"
#include "view/table.h"

#include <QString>

#include <optional>
#include <span>
#include <vector>

namespace kelvra {

// The run folder: KELVRA_RUNS_DIR taken literally when it is set and not empty, otherwise
// "~/.local/share/kelvra/runs" in the user's home. Fixed when the program starts.
extern const QString RUNS_DIR;
// What RUNS_DIR is made from, evaluated now.
QString runs_dir_from_environment();

// The plain facts of a run's "meta", read leniently: a member that is missing or of the
// wrong kind is absent here.
struct RunMeta {
    std::optional<QString> name;
    std::optional<double> created; // seconds since 1970-01-01 UTC
    std::optional<QString> created_iso;
    std::optional<double> duration_s;
    std::optional<qint64> samples;

    static RunMeta from_json(const Json& meta);
};

// One run of a listing: its path, its meta facts, and a copy of the file's whole "meta"
// object (members the store does not know included) with "path" set to the file's path.
struct RunEntry {
    QString path;
    RunMeta meta;
    Json fields;
};

// File-name part of a run's name: ASCII letters, digits, '.', '_' and '-' only; "lauf" when
// nothing is left; at most 60 characters.
QString _slug(const QString& name);

// Stores a run and returns the path of its file. The creation moment defaults to now. A file
// of another run with the same name part and stamp is never replaced: the new one gets a
// suffix "-2", "-3", ... before ".json".
QString save_run(const QString& name, const Table& table, const std::optional<QString>& folder = std::nullopt,
                 std::optional<double> created = std::nullopt);
// The same for physical rows in CHANNELS order (the integer channels written as integers).
QString save_run(const QString& name, std::span<const PhysRow> rows,
                 const std::optional<QString>& folder = std::nullopt,
                 std::optional<double> created = std::nullopt);

// The same with more members for the run's "meta" (what a recipe did and how it ended); the
// window ignores them and the store keeps them. The members the store writes itself win.
QString save_run(const QString& name, std::span<const PhysRow> rows, const Json& extra_meta,
                 const std::optional<QString>& folder = std::nullopt,
                 std::optional<double> created = std::nullopt);

// The path of the first of stem + suffix, stem-2 + suffix, stem-3 + suffix, ... in `dir` that
// is no file (and no link) yet: how the store names a run without replacing another, for any
// kind of file. Throws RunError when ten thousand are taken.
QString free_file(const QString& dir, const QString& stem, const QString& suffix);

// Every readable run in the folder, newest first; unreadable or malformed files are skipped.
// Each call reads the folder from cold; RunListing (runs/listing.h) keeps what it has read.
std::vector<RunEntry> list_runs(const std::optional<QString>& folder = std::nullopt);

// The listing entry of one run file, or nothing when the file cannot be read or holds no
// complete "meta" object at its start (such files are not listed).
std::optional<RunEntry> read_run_entry(const QString& path);
// The listing's order: newer "created" first (a run without one counts as 0), equal moments
// by file name (paths of one folder), so every listing of the same files has the same order.
bool listed_before(const RunEntry& a, const RunEntry& b);

// The whole run document, with the defaults of a missing "meta", "columns" or "rows".
RunDoc load_run(const QString& path);

// Removes a run file; a file that is already gone is no error.
void delete_run(const QString& path);

// Gives a run a new name and returns its path afterwards: unchanged when the name part stays
// the same, else the new name part with the old stamp. Every other member of the file stays.
QString rename_run(const QString& path, const QString& new_name);

// Writes a stored run as a workbook (destination ending in ".xlsx") or CSV; returns the
// destination.
QString export_run(const QString& path, const QString& dest);
// Writes a stored run as CSV whatever the destination's extension.
void export_csv(const QString& path, const QString& dest);

// The local time of a moment in seconds since the epoch, in strftime form; empty when the
// moment cannot be shown as a calendar date.
QString local_time_text(double seconds, const char* format);

} // namespace kelvra
