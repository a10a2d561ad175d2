#include "runs/listing.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#if !defined(Q_OS_WIN)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <string_view>
#include <utility>

namespace kelvra {

namespace {

// Beyond this many changed files one pass replaces the whole list: inserting thousands of
// rows one by one into a sorted vector would cost more than sorting them once.
constexpr qsizetype BULK_CHANGES = 64;

const QString RUN_SUFFIX = QStringLiteral(".json");

bool is_run_name(const QString& name) {
    return name.endsWith(RUN_SUFFIX, Qt::CaseSensitive);
}

// The stamp of the file at `path` (size -1: gone). On POSIX straight from stat: QFileInfo
// hands its times out as local QDateTimes, and that conversion costs more than the stat
// itself; with thousands of files it made every look at the folder several times slower.
FileStamp stamp_of(const QString& path) {
    FileStamp s;
#if defined(Q_OS_WIN)
    const QFileInfo info(path);
    if (!info.exists()) return s;
    s.modified_ns = info.lastModified().toMSecsSinceEpoch() * 1000000;
    s.changed_ns = info.metadataChangeTime().toMSecsSinceEpoch() * 1000000;
    s.size = info.size();
#else
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return s;
    s.modified_ns = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.changed_ns = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    s.size = qint64(st.st_size);
#endif
    return s;
}

// Every run file of the folder (the files list_runs has always looked at: "*.json", hidden
// ones included, links followed) with its stamp. On POSIX the folder is read and each name
// stamped relative to it: a look at thousands of files is a look at their inodes, and the
// toolkit's iterator (a file info and a pattern match per name, the full path built for each
// stat) more than doubled it.
QHash<QString, FileStamp> scan_folder(const QString& folder) {
    QHash<QString, FileStamp> out;
#if defined(Q_OS_WIN)
    const QDir dir(folder);
    if (!dir.exists()) return out;
    QDirIterator it(folder, {QStringLiteral("*.json")}, QDir::Files | QDir::Hidden | QDir::CaseSensitive);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        if (!is_run_name(name)) continue;
        const FileStamp stamp = stamp_of(it.filePath());
        if (stamp.size >= 0) out.insert(name, stamp); // gone since the folder was read
    }
#else
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) return out;
    const int fd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view raw(e->d_name);
        if (!raw.ends_with(".json")) continue;
        // A name that is no valid UTF-8 comes back as another name (its bad bytes replaced),
        // under which the file cannot be opened again: it is no run.
        const QByteArray bytes(raw.data(), qsizetype(raw.size()));
        const QString name = QFile::decodeName(bytes);
        if (!is_run_name(name) || QFile::encodeName(name) != bytes) continue;
        // Links followed, as everywhere the runs are read; a name gone since the folder was
        // read, or anything but a file, is no run.
        struct stat st {};
        if (::fstatat(fd, e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        FileStamp stamp;
        stamp.modified_ns = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        stamp.changed_ns = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
        stamp.size = qint64(st.st_size);
        out.insert(name, stamp);
    }
    ::closedir(dir);
#endif
    return out;
}

} // namespace

RunListing::RunListing(QString folder) : folder_(std::move(folder)) {}

int RunListing::index_of(const QString& path) const {
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].path == path) return int(i);
    return -1;
}

bool RunListing::has_young_files(qint64 now_ms, qint64 ms) const {
    // A file dated far in the future (a clock set wrong) is not young for ever.
    return !young_paths(now_ms, ms).isEmpty();
}

QStringList RunListing::young_paths(qint64 now_ms, qint64 ms) const {
    QStringList out;
    const QDir dir(folder_);
    for (auto it = known_.cbegin(); it != known_.cend(); ++it) {
        const qint64 age = now_ms - it->stamp.modified_ns / 1000000;
        if (age > -ms && age < ms) out << dir.filePath(it.key());
    }
    return out;
}

std::vector<RunEntry> RunListing::take_entries() {
    known_.clear();
    return std::exchange(entries_, {});
}

void RunListing::clear(Observer* observer) {
    if (observer) observer->begin_reset();
    entries_.clear();
    known_.clear();
    if (observer) observer->end_reset();
}

std::optional<RunEntry> RunListing::_read(const QString& path) {
    ++files_read_;
    return read_run_entry(path);
}

void RunListing::_insert(RunEntry entry, Observer* observer) {
    const auto at = std::lower_bound(entries_.begin(), entries_.end(), entry, listed_before);
    const int row = int(at - entries_.begin());
    if (observer) observer->begin_insert(row);
    entries_.insert(at, std::move(entry));
    if (observer) observer->end_insert();
}

void RunListing::_remove(const QString& path, Observer* observer) {
    const int row = index_of(path);
    if (row < 0) return;
    if (observer) observer->begin_remove(row);
    entries_.erase(entries_.begin() + row);
    if (observer) observer->end_remove();
}

bool RunListing::refresh(Observer* observer) {
    ++folder_looks_;
    const QHash<QString, FileStamp> now = scan_folder(folder_);
    const QDir dir(folder_);

    // Names to read again (new or changed) and listed names that went away or changed.
    QStringList to_read;
    QStringList to_drop;
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        const auto old = known_.constFind(it.key());
        if (old == known_.cend()) {
            to_read.append(it.key());
        } else if (old->stamp != it.value()) {
            to_read.append(it.key());
            if (old->listed) to_drop.append(it.key());
        }
    }
    for (auto it = known_.cbegin(); it != known_.cend(); ++it)
        if (!now.contains(it.key()) && it->listed) to_drop.append(it.key());
    if (to_read.isEmpty() && to_drop.isEmpty() && known_.size() == now.size()) return false;

    // The stamp is taken before the file is read: a file that changes while it is read has a
    // newer stamp at the next look and is read again then.
    QHash<QString, Known> known;
    known.reserve(now.size());
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        const auto old = known_.constFind(it.key());
        if (old != known_.cend() && old->stamp == it.value()) known.insert(it.key(), *old);
    }

    bool changed = !to_drop.isEmpty();
    if (to_read.size() + to_drop.size() > BULK_CHANGES) {
        // Many changes (the first listing, a folder copied in): one pass, one reset.
        std::vector<RunEntry> next;
        next.reserve(std::size_t(now.size()));
        QSet<QString> dropped(to_drop.cbegin(), to_drop.cend());
        for (RunEntry& e : entries_)
            if (!dropped.contains(QFileInfo(e.path).fileName())) next.push_back(std::move(e));
        for (const QString& name : std::as_const(to_read)) {
            std::optional<RunEntry> entry = _read(dir.filePath(name));
            known.insert(name, Known{now.value(name), entry.has_value()});
            if (entry) next.push_back(std::move(*entry));
        }
        std::sort(next.begin(), next.end(), listed_before);
        if (observer) observer->begin_reset();
        entries_ = std::move(next);
        known_ = std::move(known);
        if (observer) observer->end_reset();
        return true;
    }

    for (const QString& name : std::as_const(to_drop))
        _remove(dir.filePath(name), observer);
    for (const QString& name : std::as_const(to_read)) {
        std::optional<RunEntry> entry = _read(dir.filePath(name));
        known.insert(name, Known{now.value(name), entry.has_value()});
        if (entry) {
            _insert(std::move(*entry), observer);
            changed = true;
        }
    }
    known_ = std::move(known);
    return changed;
}

bool RunListing::update(const QString& path, Observer* observer) {
    const QFileInfo info(path);
    if (QDir::cleanPath(info.absolutePath()) != QDir::cleanPath(QFileInfo(folder_).absoluteFilePath()))
        return false;
    const QString name = info.fileName();
    const QString listed_path = QDir(folder_).filePath(name);
    const bool is_run = is_run_name(name) && info.isFile();
    const FileStamp stamp = stamp_of(listed_path);
    bool changed = false;
    const auto old = known_.constFind(name);
    if (old != known_.cend() && is_run && old->stamp == stamp) return false; // read already
    if (old != known_.cend()) {
        changed = old->listed;
        _remove(listed_path, observer);
        known_.erase(old);
    }
    if (!is_run) return changed;
    std::optional<RunEntry> entry = _read(listed_path);
    known_.insert(name, Known{stamp, entry.has_value()});
    if (!entry) return changed;
    _insert(std::move(*entry), observer);
    return true;
}

} // namespace kelvra
