/*
 * Moves rows from a recording thread to a text file through a background writer, and turns such a
 * file back into rows. Taking the lock comes before creating the journal, so whoever creates the
 * file already holds its lock. Rows then pass from push() to a queue, which run() swaps out in
 * batches, formats and writes without holding the mutex. A failure diverts both the queue and
 * later rows into memory in their original order. The same parser serves a file read from disk and
 * the contents recovered through the descriptor when the name is gone.
 */
#include "runs/journal.h"

#include "runs/runfile.h"
#include "runs/runs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvra {

namespace {

constexpr char MAGIC[] = "kelvra";
// Rows queued before the writer is woken ahead of its hand-over time (a fast feed).
constexpr std::size_t WAKE_AT = 4096;

QString reason(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

[[noreturn]] void journal_error(const QString& path, const QString& why) {
    throw JournalError(QStringLiteral("%1: %2").arg(path, why).toStdString());
}

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// Writes all of `text`; returns the bytes written and sets `err` when the system refused
// the rest.
std::size_t write_all(int fd, std::string_view text, int& err) {
    // One write may accept only part of the text, so the loop resumes at the first byte not yet
    // taken. An interrupted call is simply repeated.
    std::size_t done = 0;
    err = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        // A write that makes no progress counts as an I/O error; otherwise the loop would spin on
        // it.
        if (n == 0) {
            err = EIO;
            break;
        }
        done += std::size_t(n);
    }
    return done;
}

// Forces the folder entry itself to the disk, which syncing the file alone need not do. Best
// effort: a folder that cannot be opened is passed over silently.
void sync_folder(const QString& folder) {
    const int fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Measures the calling thread only, so the start and end readings must both be taken on the thread
// being measured. 2 s and 500000000 ns give 2.5.
double thread_cpu() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Accepts exactly CHANNEL_COUNT numbers with one blank between them and nothing after the last.
// With two channels "0.5 3" passes, while "0.5", "0.5  3" and "0.5 3 " fail. On failure the row
// may be partly filled and must not be used.
bool parse_row(std::string_view line, PhysRow& row) {
    const char* p = line.data();
    const char* end = p + line.size();
    for (std::size_t i = 0; i < CHANNEL_COUNT; ++i) {
        if (i > 0) {
            if (p == end || *p != ' ') return false;
            ++p;
        }
        const auto res = std::from_chars(p, end, row[i]);
        if (res.ec != std::errc()) return false;
        p = res.ptr;
    }
    return p == end;
}

} // namespace

QString lock_path(const QString& journal) {
    return journal + QLatin1String(LOCK_SUFFIX);
}

QStringList list_journals(const QString& folder) {
    const QDir dir(folder);
    QStringList out;
    // The pattern must match to the end of the name, so "a.journal" is listed and its
    // "a.journal.lock" is not.
    const QString pattern = QStringLiteral("*") + QLatin1String(JOURNAL_SUFFIX);
    for (const QString& name :
         dir.entryList({pattern}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
        out << dir.filePath(name);
    return out;
}

// ------------------------------------------------------------------ lock

JournalLock::JournalLock(JournalLock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    // The descriptor has exactly one owner. If the source kept its number, its destructor would
    // close it and drop the lock the new object relies on.
    other.fd_ = -1;
}

JournalLock& JournalLock::operator=(JournalLock&& other) noexcept {
    // Without this test a self-assignment would release the very lock it is meant to keep.
    if (this != &other) {
        release();
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

JournalLock::~JournalLock() {
    release();
}

std::optional<JournalLock> JournalLock::take(const QString& journal) {
    const QString path = lock_path(journal);
    const QByteArray name = native(path);
    // A holder that finishes removes its lock file while it still holds it; the file locked
    // here must therefore be the one the name still leads to, or the lock guards nothing.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // There is no O_TRUNC, because the file may belong to a live holder whose PID must stay
        // readable until the lock is won. O_CLOEXEC matters for the lock too: a program started
        // from here would otherwise inherit the descriptor and keep the flock alive.
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) journal_error(path, reason(errno));
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK || err == EINTR) return std::nullopt;
            journal_error(path, reason(err));
        }
        struct stat held {};
        struct stat named {};
        // Device and inode together identify a file. If the name is gone or leads to a different
        // file, the descriptor is closed and the next attempt opens whatever the name leads to
        // then.
        if (::fstat(fd, &held) == 0 && ::stat(name.constData(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            JournalLock lock;
            lock.fd_ = fd;
            lock.path_ = path;
            const std::string pid = std::to_string(long(::getpid())) + "\n";
            // Clears the previous PID first: writing "99\n" over "12345\n" would otherwise leave a
            // stray "45" line behind.
            if (::ftruncate(fd, 0) == 0) {
                int err = 0;
                write_all(fd, pid, err); // the PID is for people; the lock itself is what counts
            }
            return lock;
        }
        ::close(fd);
    }
    // After eight rounds of the file changing underneath, the caller gets the same answer as for a
    // lock held elsewhere.
    return std::nullopt;
}

void JournalLock::remove() {
    if (fd_ < 0) return;
    ::unlink(native(path_).constData());
    // The unlink comes first. Letting go first would allow another program to lock this file and
    // then lose its name.
    release();
}

void JournalLock::release() {
    if (fd_ < 0) return;
    ::close(fd_); // closing the only descriptor drops the flock
    fd_ = -1;
}

// ------------------------------------------------------------------ rows as text

void append_journal_row(std::string& out, const PhysRow& row) {
    // The shortest form of a double takes at most 24 characters, so 32 per channel also leaves
    // room for the blank or newline after each value.
    char buf[CHANNEL_COUNT * 32];
    char* at = buf;
    for (std::size_t i = 0; i < CHANNEL_COUNT; ++i) {
        if (i > 0) *at++ = ' ';
        at = std::to_chars(at, buf + sizeof buf, row[i]).ptr;
    }
    *at++ = '\n';
    out.append(buf, std::size_t(at - buf));
}

namespace {

// Works on text in memory so that take_back() can use it on a file that no longer has a name.
// Header problems throw, whereas a bad row line is only counted and the rows after it are still
// read.
JournalDoc parse_journal(const std::string& text, const QString& path, std::optional<std::size_t> limit) {
    JournalDoc doc;
    const std::size_t first_end = text.find('\n');
    if (first_end == std::string::npos) {
        // Nothing but (a part of) the first line: a journal whose recording stopped before its
        // first row reached the disk, or no journal at all.
        // A header cut short by a power cut right after the journal was made holds no row.
        const std::string_view start = R"({"journal": ")";
        // Accepts a header cut at any point: `{"jou` is a beginning of the expected start, and
        // `{"journal": "kel` begins with it. Both give an empty document, without a name or
        // columns. The test depends on the header being dumped with "journal" as its first key and
        // in this spacing.
        if (text.empty() || start.starts_with(text) || std::string_view(text).starts_with(start)) return doc;
        journal_error(path, QStringLiteral("no journal of this program (no complete first line)"));
    }
    Json header;
    try {
        header = runfile::parse(std::string_view(text).substr(0, first_end));
    } catch (const RunError& e) {
        journal_error(path,
                      QStringLiteral("no journal of this program (%1)").arg(QString::fromUtf8(e.what())));
    }
    // Gives null both for a missing key and for a header that is no object, so the single
    // condition below covers every malformed header.
    const auto member = [&](const char* key) -> const Json* {
        if (!header.is_object()) return nullptr;
        const auto it = header.find(key);
        return it == header.end() ? nullptr : &*it;
    };
    const Json* magic = member("journal");
    const Json* name = member("name");
    const Json* t0 = member("t0");
    const Json* columns = member("columns");
    if (!magic || !magic->is_string() || magic->get<std::string>() != MAGIC || !name || !name->is_string() ||
        !t0 || !t0->is_number() || !columns || !columns->is_array())
        journal_error(path,
                      QStringLiteral("no journal of this program (its first line is no journal header)"));
    doc.header.name = QString::fromStdString(name->get<std::string>());
    doc.header.t0 = t0->get<double>();
    for (const Json& c : *columns)
        doc.header.columns << (c.is_string() ? QString::fromStdString(c.get<std::string>()) : QString());
    // Row lines carry no names, only positions, so the columns must agree in number and order
    // before a value can be assigned to a channel.
    if (doc.header.columns != channel_names())
        journal_error(path, QStringLiteral("no journal of this program (other columns)"));

    std::string_view rest = std::string_view(text).substr(first_end + 1);
    doc.rows.reserve(rest.size() / 80);
    // The limit counts accepted rows, not lines, so skipped lines do not use it up. When it stops
    // the loop early, `torn` and `skipped` describe only the part looked at.
    while (!rest.empty() && (!limit || doc.rows.size() < *limit)) {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) {
            doc.torn = true;
            break;
        }
        PhysRow row{};
        if (parse_row(rest.substr(0, end), row))
            doc.rows.push_back(row);
        else
            ++doc.skipped;
        rest.remove_prefix(end + 1);
    }
    return doc;
}

} // namespace

JournalDoc read_journal(const QString& path, std::optional<std::size_t> limit) {
    std::string text;
    try {
        // Read errors are rethrown as JournalError so that callers have one type to handle.
        text = runfile::read_file(path);
    } catch (const RunError& e) {
        throw JournalError(e.what());
    }
    return parse_journal(text, path, limit);
}

// ------------------------------------------------------------------ writer

JournalWriter::JournalWriter(const QString& folder, const QString& name, double t0, Timing timing)
    : timing_(timing) {
    if (!QDir().mkpath(folder)) journal_error(folder, QStringLiteral("the folder cannot be created"));
    const QString base = QStringLiteral("%1-%2").arg(
        _slug(name), QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    // Recordings of the same name within one second get distinct files: the base name, then "-2",
    // "-3" and so on up to "-100".
    for (int n = 1; fd_ < 0; ++n) {
        if (n > 100) journal_error(QDir(folder).filePath(base), QStringLiteral("no free journal name"));
        const QString candidate =
            QDir(folder).filePath((n == 1 ? base : QStringLiteral("%1-%2").arg(base, QString::number(n))) +
                                  QLatin1String(JOURNAL_SUFFIX));
        std::optional<JournalLock> lock = JournalLock::take(candidate);
        if (!lock) continue; // another program records under this name
        // O_EXCL makes an existing journal an error instead of something to write over. Read
        // access is needed as well, because take_back() reads the rows through this descriptor.
        const int fd =
            ::open(native(candidate).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            const int err = errno;
            if (err == EEXIST) continue; // a journal left behind: its lock stays for the recovery
            lock->remove();
            journal_error(candidate, reason(err));
        }
        fd_ = fd;
        path_ = candidate;
        lock_ = std::move(*lock);
    }

    Json head = Json::object();
    head["journal"] = MAGIC;
    head["name"] = name.toStdString();
    head["t0"] = t0;
    Json cols = Json::array();
    for (const QString& c : channel_names())
        cols.push_back(c.toStdString());
    head["columns"] = std::move(cols);
    header_ = runfile::dump(head) + "\n";
    // The thread starts last, since run() uses the descriptor, path and header without the mutex.
    thread_ = std::thread([this] { run(); });
}

JournalWriter::~JournalWriter() {
    finish();
}

void JournalWriter::push(const PhysRow& row) {
    std::lock_guard lock(mutex_);
    // fail() has already moved the queue to `spilled_`, so appending here directly keeps the rows
    // in order.
    if (failure_) {
        spilled_.push_back(row);
        return;
    }
    pending_.push_back(row);
    // Equality wakes the writer once per filling of the queue, not on every further row. The
    // writer's own condition uses >=, so rows arriving before it wakes do no harm.
    if (pending_.size() == WAKE_AT) wake_.notify_one();
}

std::optional<QString> JournalWriter::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

qint64 JournalWriter::written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

double JournalWriter::cpu_seconds() const {
    std::lock_guard lock(mutex_);
    return cpu_;
}

// `from` is the index of the first batch row that missed the file: with 10 rows and 7 whole lines
// written, rows 7 to 9 are kept. Everything moves under one lock, so no pushed row can slip in
// between. The first reason stays.
void JournalWriter::fail(const QString& why, std::vector<PhysRow>& batch, std::size_t from) {
    std::lock_guard lock(mutex_);
    if (!failure_) failure_ = QStringLiteral("%1: %2").arg(path_, why);
    // Order: the rows of the batch that missed the file, then those queued after it.
    spilled_.insert(spilled_.end(), batch.begin() + std::ptrdiff_t(from), batch.end());
    spilled_.insert(spilled_.end(), pending_.begin(), pending_.end());
    pending_.clear();
}

void JournalWriter::run() {
    const double cpu_start = thread_cpu();
    bool failed = false;
    int err = 0;
    // `err` is still 0 when the write succeeded and the sync failed; the reason is then in errno.
    if (write_all(fd_, header_, err) != header_.size() || ::fdatasync(fd_) != 0) {
        std::vector<PhysRow> none;
        fail(reason(err ? err : errno), none, 0);
        failed = true;
    }
    // The journal's name must survive a power cut as well as its contents.
    sync_folder(QFileInfo(path_).absolutePath());
    auto last_sync = std::chrono::steady_clock::now();
    bool dirty = false;
    std::vector<PhysRow> batch;
    std::string text;
    for (;;) {
        bool stopping = false;
        {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, timing_.hand_over, [this] { return stop_ || pending_.size() >= WAKE_AT; });
            batch.clear();
            // The swap keeps the lock short: formatting and disk access happen outside it, so a
            // slow disk does not hold up push(). `stop_` is read under the same lock, so rows
            // queued before the stop are in this last batch.
            batch.swap(pending_);
            stopping = stop_;
        }
        if (!failed && !batch.empty()) {
            text.clear();
            for (const PhysRow& row : batch)
                append_journal_row(text, row);
            const std::size_t done = write_all(fd_, text, err);
            if (done == text.size()) {
                std::lock_guard lock(mutex_);
                written_ += qint64(batch.size());
                dirty = true;
            } else {
                // Rows whose whole line reached the file stay there; the rest is kept.
                const auto whole = std::size_t(std::count(text.data(), text.data() + done, '\n'));
                {
                    std::lock_guard lock(mutex_);
                    written_ += qint64(whole);
                }
                fail(reason(err), batch, whole);
                failed = true;
            }
        }
        // Checked after a batch was written, because writing to a file without a name reports no
        // error.
        if (!failed && !batch.empty() && unlinked()) {
            take_back(QStringLiteral("the journal was removed (its folder deleted?)"));
            failed = true;
        }
        const auto now = std::chrono::steady_clock::now();
        // `dirty` avoids syncing an idle journal, and `stopping` forces the last rows out before
        // the interval is over.
        if (!failed && dirty && (stopping || now - last_sync >= timing_.sync_every)) {
            if (::fdatasync(fd_) != 0) {
                std::vector<PhysRow> none;
                fail(reason(errno), none, 0);
                failed = true;
            }
            dirty = false;
            last_sync = now;
        }
        if (stopping) break;
    }
    std::lock_guard lock(mutex_);
    cpu_ = thread_cpu() - cpu_start;
}

bool JournalWriter::unlinked() const {
    // The descriptor stays valid after the name is deleted, and a link count of 0 shows the
    // deletion. A renamed file still has a link and is not reported.
    struct stat st {};
    return ::fstat(fd_, &st) == 0 && st.st_nlink == 0;
}

void JournalWriter::take_back(const QString& why) {
    // Writes into a file whose name is gone (its folder deleted) succeed but reach nobody:
    // the rows already written are read back through the descriptor and kept in memory,
    // ahead of those still queued.
    std::string text;
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && st.st_size > 0) {
        text.resize(std::size_t(st.st_size));
        std::size_t done = 0;
        while (done < text.size()) {
            // pread takes its own offset, so reading starts at the first byte although the
            // descriptor stands at the end after the writes.
            const ssize_t n = ::pread(fd_, text.data() + done, text.size() - done, off_t(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += std::size_t(n);
        }
        text.resize(done);
    }
    std::vector<PhysRow> back;
    try {
        back = parse_journal(text, path_, std::nullopt).rows;
    } catch (const JournalError&) {
        // The header itself did not come back: there are no rows to keep.
    }
    std::lock_guard lock(mutex_);
    if (!failure_) failure_ = QStringLiteral("%1: %2").arg(path_, why);
    // Keeps no more rows than were counted as written. The count then drops to 0, as these rows
    // now belong to `spilled_` and must not be counted twice.
    back.resize(std::min(back.size(), std::size_t(written_)));
    back.insert(back.end(), pending_.begin(), pending_.end());
    pending_.clear();
    back.insert(back.end(), spilled_.begin(), spilled_.end());
    spilled_ = std::move(back);
    written_ = 0;
}

void JournalWriter::finish() {
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        finished_ = true;
        stop_ = true;
    }
    wake_.notify_one();
    // The join must precede the close, because the writer still writes and syncs its last batch
    // through this descriptor.
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void JournalWriter::discard() {
    finish();
    // The journal goes while its lock is still held, so no other program can take the lock and
    // find a journal that is about to vanish.
    if (!path_.isEmpty()) ::unlink(native(path_).constData());
    lock_.remove();
}

} // namespace kelvra
