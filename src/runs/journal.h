#pragma once
// The journal of a recording: the rows of a run in progress, streamed to a file in the run
// folder as they arrive, so that a crash, a kill or a power cut loses at most the last second.
//
// A journal is a text file "<slug>-<stamp>.journal" beside the runs (never ".json", so the
// listing does not take it for a run). Its first line is a JSON object naming the run, the
// wall-clock moment that t = 0 stands for and the columns; every further line is one row, the
// values as the shortest text that reads back as the same double, separated by blanks. A last
// line without its newline is a write the crash cut short and is ignored.
//
// Beside it lies "<journal>.lock", holding the recording program's PID for people to read.
// Whether a journal is held is decided by an advisory lock (flock) on that file, which the
// system drops with the process: a lock of a process that is gone is stale by construction,
// and a reused PID cannot make it look held.
//
// Widget-free; the writer runs its own thread, everything else is called by its owner.

#include "view/table.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kelvra {

inline constexpr char JOURNAL_SUFFIX[] = ".journal";
inline constexpr char LOCK_SUFFIX[] = ".lock";

// A journal that cannot be created, written, read or locked; the text names the file and the
// system's reason.
class JournalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The lock file beside a journal.
QString lock_path(const QString& journal);
// The journals in a folder (full paths, sorted); none when the folder does not exist.
QStringList list_journals(const QString& folder);

// The advisory lock on a journal's lock file, held as long as this object lives.
class JournalLock {
public:
    JournalLock() = default;
    JournalLock(JournalLock&& other) noexcept;
    JournalLock& operator=(JournalLock&& other) noexcept;
    JournalLock(const JournalLock&) = delete;
    JournalLock& operator=(const JournalLock&) = delete;
    ~JournalLock();

    // Takes the lock of `journal`, creating its lock file when there is none, and writes this
    // process's PID into it. None when another holder (another program, or another lock in
    // this one) has it. JournalError when the lock file cannot be opened.
    static std::optional<JournalLock> take(const QString& journal);

    bool held() const { return fd_ >= 0; }
    // Removes the lock file while still holding it, then lets go.
    void remove();
    // Lets go and leaves the file.
    void release();

private:
    int fd_ = -1;
    QString path_;
};

// The header of a journal.
struct JournalHeader {
    QString name;
    double t0 = 0.0; // wall-clock seconds since the epoch that t = 0 stands for
    QStringList columns;
};

// A journal read back: its header and every row that was completely written.
struct JournalDoc {
    JournalHeader header;
    std::vector<PhysRow> rows;
    bool torn = false;     // the last line was cut short
    qsizetype skipped = 0; // complete lines that were not rows of this journal's columns
};

// Reads a journal; at most `limit` rows when one is given. JournalError when the file cannot
// be read or its first line is not the header of a journal of this program.
JournalDoc read_journal(const QString& path, std::optional<std::size_t> limit = std::nullopt);

// One row line (values and the newline) as the writer writes it.
void append_journal_row(std::string& out, const PhysRow& row);

// Streams the rows of one recording into a new journal. The owner pushes rows from its own
// thread; a writer thread hands them to the system at least every `hand_over` and forces
// them to the disk at least every `sync_every` and at the end. When a write fails, every row
// that did not reach the file is kept in memory from then on ("spilled"); when the journal's
// name vanishes (its folder deleted), the rows already written are read back and kept too.
class JournalWriter {
public:
    struct Timing {
        std::chrono::milliseconds hand_over{250};
        std::chrono::milliseconds sync_every{10000};
    };

    // Creates the journal for a run named `name` in `folder` (made when missing) under its
    // lock and starts the writer. JournalError when that fails; nothing is left behind then.
    JournalWriter(const QString& folder, const QString& name, double t0, Timing timing);
    JournalWriter(const QString& folder, const QString& name, double t0)
        : JournalWriter(folder, name, t0, Timing{}) {}
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    const QString& path() const { return path_; }
    void push(const PhysRow& row);
    // The reason of the first failed write, if one failed.
    std::optional<QString> failure() const;
    // Writes what is queued, forces it to the disk and closes the file; the lock stays held.
    // Idempotent.
    void finish();
    // Rows completely in the file (final after finish()).
    qint64 written() const;
    // The rows that did not reach the file, in order (complete after finish()).
    const std::vector<PhysRow>& spilled() const { return spilled_; }
    // CPU time the writer thread used (final after finish()).
    double cpu_seconds() const;
    // Lets go of the journal: removes the file, then its lock. After finish().
    void discard();
    JournalLock& lock() { return lock_; }

private:
    void run();
    void fail(const QString& reason, std::vector<PhysRow>& batch, std::size_t from);
    // Whether the journal's name is gone from the folder while it is being written.
    bool unlinked() const;
    // Takes every row written so far back into memory and fails with `why`.
    void take_back(const QString& why);

    QString path_;
    JournalLock lock_;
    int fd_ = -1;
    Timing timing_;
    std::string header_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<PhysRow> pending_;
    std::vector<PhysRow> spilled_;
    std::optional<QString> failure_;
    qint64 written_ = 0;
    double cpu_ = 0.0;
    bool stop_ = false;
    bool finished_ = false;
    std::thread thread_;
};

} // namespace kelvra
