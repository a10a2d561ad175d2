#include "runs/listing.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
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

FileStamp stamp_of(const QFileInfo& info) {
    FileStamp s;
    s.modified_ms = info.lastModified().toMSecsSinceEpoch();
    s.changed_ms = info.metadataChangeTime().toMSecsSinceEpoch();
    s.size = info.size();
    return s;
}

// Every run file of the folder (the files list_runs has always looked at: "*.json", hidden
// ones included, links followed) with its stamp.
QHash<QString, FileStamp> scan_folder(const QString& folder) {
    QHash<QString, FileStamp> out;
    const QDir dir(folder);
    if (!dir.exists()) return out;
    QDirIterator it(folder, {QStringLiteral("*.json")}, QDir::Files | QDir::Hidden | QDir::CaseSensitive);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString name = info.fileName();
        if (is_run_name(name)) out.insert(name, stamp_of(info));
    }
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
    for (auto it = known_.cbegin(); it != known_.cend(); ++it) {
        const qint64 age = now_ms - it->stamp.modified_ms;
        if (age > -ms && age < ms) return true;
    }
    return false;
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
    bool changed = false;
    const auto old = known_.constFind(name);
    if (old != known_.cend() && is_run && old->stamp == stamp_of(info)) return false; // read already
    if (old != known_.cend()) {
        changed = old->listed;
        _remove(listed_path, observer);
        known_.erase(old);
    }
    if (!is_run) return changed;
    const FileStamp stamp = stamp_of(info);
    std::optional<RunEntry> entry = _read(listed_path);
    known_.insert(name, Known{stamp, entry.has_value()});
    if (!entry) return changed;
    _insert(std::move(*entry), observer);
    return true;
}

} // namespace kelvra
