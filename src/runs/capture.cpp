/*
 * Gathers the rows of one run and turns them into a run file. Rows go to a journal on disk as they
 * arrive, or into memory when the journal cannot be opened. Storing ends the capture, reads the
 * rows back, saves them, and only then discards the journal.
 */
#include "runs/capture.h"

#include "runs/runfile.h"
#include "runs/runs.h"

#include <QDateTime>

namespace kelvra {

RunCapture::RunCapture(QString name, QString folder, double started)
    : name_(std::move(name)), folder_(std::move(folder)), started_(started) {}

RunCapture::~RunCapture() {
    // An unstored journal stays on the disk for the recovery; its lock goes with the writer.
    if (writer_) writer_->finish();
}

// Returns the row as recorded, with its time moved to the run's own axis; once finished, the live
// row comes back unchanged and is not kept.
PhysRow RunCapture::add(double stamp, const PhysRow& live) {
    PhysRow row = live;
    if (finished_) return row;
    if (!origin_) {
        // Identical to the live axis at the first row; from then on its own.
        origin_ = stamp - live[CH_T];
        if (!journal_failed_) {
            const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
            try {
                writer_ = std::make_unique<JournalWriter>(folder_, name_, now - live[CH_T]);
            } catch (const std::exception& e) {
                // The writer stays null here, so this row and all later ones go to memory.
                journal_failed_ = true;
                failure_ = QString::fromUtf8(e.what());
            }
        }
    }
    row[CH_T] = stamp - *origin_;
    ++rows_;
    if (writer_) {
        writer_->push(row); // after a failed write the writer keeps it in memory itself
        if (!journal_failed_) take_over_failure();
    } else {
        memory_.push_back(row);
    }
    return row;
}

void RunCapture::take_over_failure() {
    if (std::optional<QString> f = writer_->failure()) {
        journal_failed_ = true;
        // The first failure text wins.
        if (!failure_) failure_ = std::move(f);
    }
}

// Hands out the failure once; later calls return nothing.
std::optional<QString> RunCapture::take_failure() {
    if (told_ || !failure_) return std::nullopt;
    told_ = true;
    return failure_;
}

void RunCapture::finish() {
    if (finished_) return;
    finished_ = true;
    if (!writer_) return;
    writer_->finish();
    take_over_failure();
}

std::vector<PhysRow> RunCapture::collect() const {
    std::vector<PhysRow> rows;
    if (writer_) {
        const qint64 written = writer_->written();
        if (written > 0) {
            JournalDoc doc = read_journal(writer_->path(), std::size_t(written));
            // A short read throws, so that store() stops before it saves an incomplete run and
            // discards the journal.
            if (qint64(doc.rows.size()) < written)
                throw JournalError(
                    QStringLiteral("%1: %2 of %3 rows could be read back")
                        .arg(writer_->path(), QString::number(doc.rows.size()), QString::number(written))
                        .toStdString());
            rows = std::move(doc.rows);
        }
        rows.insert(rows.end(), writer_->spilled().begin(), writer_->spilled().end());
    }
    rows.insert(rows.end(), memory_.begin(), memory_.end());
    return rows;
}

QString RunCapture::store(std::optional<double> created) { return store(Json::object(), created); }

QString RunCapture::store(const Json& extra_meta, std::optional<double> created) {
    finish();
    const std::vector<PhysRow> rows = collect();
    const QString path = save_run(name_, std::span<const PhysRow>(rows), extra_meta, folder_, created);
    stored_ = true;
    // Reached only when save_run has not thrown; until then journal and memory keep the rows, and
    // store() can be called again.
    if (writer_) writer_->discard();
    writer_.reset();
    memory_.clear();
    memory_.shrink_to_fit();
    return path;
}

QString RunCapture::journal_path() const {
    return writer_ ? writer_->path() : QString();
}

double RunCapture::writer_cpu_seconds() const {
    return writer_ ? writer_->cpu_seconds() : 0.0;
}

} // namespace kelvra
