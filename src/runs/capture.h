#pragma once
// The capture of one recording: what turns live rows into a stored run.
//
// A recording keeps one continuous time axis of its own, from its first row to its last:
// its origin is the live axis's origin when the first row arrives, and from then on every
// row's `t` is counted from that moment on the poll clock. Clearing the plots or a new
// connection restarts the live axis, never the recording's.
//
// The rows go into a journal in the run folder (runs/journal.h) and are not kept in memory;
// when no journal can be written they are kept in memory instead, so nothing is lost
// silently. Storing reads them back from the journal and writes the run in the store's
// format; the journal is removed only once the run file is in place.
//
// Widget-free: the window and the command-line recorder use it alike, in one thread.

#include "runs/journal.h"
#include "runs/runfile.h"
#include "view/table.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace kelvra {

class RunCapture {
public:
    // A recording named `name`, stored into `folder`, started at `started` on the poll clock.
    RunCapture(QString name, QString folder, double started);
    ~RunCapture();
    RunCapture(const RunCapture&) = delete;
    RunCapture& operator=(const RunCapture&) = delete;

    const QString& name() const { return name_; }
    const QString& folder() const { return folder_; }
    double started() const { return started_; }
    // Rows captured so far.
    qint64 rows() const { return rows_; }
    bool empty() const { return rows_ == 0; }

    // Captures one live row, stamped `stamp` on the poll clock (row[CH_T] is its time on the
    // live axis). The journal is made with the first row. Returns the row as captured, with
    // `t` on the recording's own axis.
    PhysRow add(double stamp, const PhysRow& row);

    // The reason the rows are not saved in a journal, told once: the journal could not be
    // made or a write to it failed. From then on the rows are kept in memory.
    std::optional<QString> take_failure();

    // Ends the journal: what is queued is written and forced to the disk. Idempotent; no
    // rows can be added afterwards.
    void finish();
    bool finished() const { return finished_; }

    // Every captured row, in order: those in the journal and those kept in memory. After
    // finish(). JournalError when the journal cannot be read back.
    std::vector<PhysRow> collect() const;

    // Stores the run (after finish()) and returns its file's path; the journal is removed
    // once the file is in place. RunError or JournalError when that fails; the journal and
    // the rows in memory stay, and the call can be made again.
    QString store(std::optional<double> created = std::nullopt);
    // The same with more members for the run's "meta" (a recipe's steps and how it ended).
    QString store(const Json& extra_meta, std::optional<double> created = std::nullopt);
    bool stored() const { return stored_; }

    // The journal's path; empty when there is none.
    QString journal_path() const;
    // CPU seconds the journal writer used (after finish()).
    double writer_cpu_seconds() const;

private:
    void take_over_failure();

    QString name_;
    QString folder_;
    double started_;
    std::optional<double> origin_; // poll-clock stamp of the recording's t = 0
    qint64 rows_ = 0;
    std::unique_ptr<JournalWriter> writer_;
    std::vector<PhysRow> memory_; // rows captured while no journal could be made
    std::optional<QString> failure_;
    bool told_ = false;
    bool journal_failed_ = false;
    bool finished_ = false;
    bool stored_ = false;
};

} // namespace kelvra
