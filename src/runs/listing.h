#pragma once
// A listing of the run folder that keeps what it has read. A bench that records ten runs a
// day holds thousands of run files; reading every one again after each save would freeze the
// window. The listing remembers each file's modification time, change time and size, and a
// check of the folder reads only the files whose stamp changed, appeared or went away.
//
// The entries are always exactly what list_runs would give for the same files: newest first,
// unreadable or malformed files left out. Each change is reported to an Observer as it is
// made (a row removed, a row inserted, or everything replaced), so a view can follow in place.
// GUI thread only, like the rest of the run store.

#include "runs/runs.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

namespace kelvra {

// What decides whether a file must be read again.
struct FileStamp {
    qint64 modified_ns = 0; // nanoseconds where the file system keeps them
    qint64 changed_ns = 0;
    qint64 size = -1;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

class RunListing {
public:
    // Told about every change of entries() while it is made. begin_* is called before the
    // entries change, end_* after; `row` is the entry's index in the order of entries().
    class Observer {
    public:
        virtual void begin_reset() = 0;
        virtual void end_reset() = 0;
        virtual void begin_insert(int row) = 0;
        virtual void end_insert() = 0;
        virtual void begin_remove(int row) = 0;
        virtual void end_remove() = 0;

    protected:
        ~Observer() = default;
    };

    // Lists nothing until the first refresh.
    explicit RunListing(QString folder);

    // Brings the listing up to date with the folder: only files whose stamp changed are read.
    // Returns whether any entry changed. A folder that does not exist lists nothing.
    bool refresh(Observer* observer = nullptr);
    // Brings one file's entry up to date at once (a file this program has just written,
    // renamed or removed), without looking at the rest of the folder; a file whose stamp is
    // unchanged is not read again. Paths outside the folder are ignored. Returns whether any
    // entry changed.
    bool update(const QString& path, Observer* observer = nullptr);
    // Forgets everything read (the next refresh reads every file again).
    void clear(Observer* observer = nullptr);

    const QString& folder() const { return folder_; }
    const std::vector<RunEntry>& entries() const { return entries_; }
    // Index of the entry at `path` in entries(), or -1.
    int index_of(const QString& path) const;
    // Whether a file was seen whose modification time is less than `ms` before now: it may
    // still be being written by another program, so it is worth another look soon.
    bool has_young_files(qint64 now_ms, qint64 ms) const;
    // The paths of those files, for a look at them alone.
    QStringList young_paths(qint64 now_ms, qint64 ms) const;
    // How many times the whole folder was looked at (refresh), since the listing was made.
    qint64 folder_looks() const { return folder_looks_; }
    // How many files were read (not just looked at) since the listing was made.
    qint64 files_read() const { return files_read_; }
    // Hands the entries out and forgets everything read.
    std::vector<RunEntry> take_entries();

private:
    struct Known {
        FileStamp stamp;
        bool listed = false; // false: unreadable or malformed, left out
    };
    // Puts `entry` at its place in the order (the name must not be listed).
    void _insert(RunEntry entry, Observer* observer);
    void _remove(const QString& path, Observer* observer);
    std::optional<RunEntry> _read(const QString& path);

    QString folder_;
    std::vector<RunEntry> entries_;
    QHash<QString, Known> known_; // by file name
    qint64 files_read_ = 0;
    qint64 folder_looks_ = 0;
};

} // namespace kelvra
