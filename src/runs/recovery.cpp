#include "runs/recovery.h"

#include "runs/journal.h"
#include "runs/runfile.h"
#include "runs/runs.h"

#include <QFile>
#include <QFileInfo>

namespace kelvra {

QString recovered_name(const QString& name) {
    return name + QStringLiteral(" (wiederhergestellt)");
}

RecoveryReport JournalRecovery::run(const QString& folder) {
    RecoveryReport report;
    const auto failed = [&](const QString& journal, const QString& why, bool unreadable) {
        if (told_.insert(journal).second) report.failed.push_back({journal, why, unreadable});
    };
    for (const QString& journal : list_journals(folder)) {
        std::optional<JournalLock> lock;
        try {
            lock = JournalLock::take(journal);
        } catch (const std::exception& e) {
            failed(journal, QString::fromUtf8(e.what()), false);
            continue;
        }
        if (!lock) continue; // its program is still at it
        // The holder may have stored it and let go between the listing and the lock.
        if (!QFileInfo::exists(journal)) {
            lock->remove();
            continue;
        }
        JournalDoc doc;
        try {
            doc = read_journal(journal);
        } catch (const std::exception& e) {
            failed(journal, QString::fromUtf8(e.what()), true);
            continue; // left in place; the lock file goes back to how it was found, held by none
        }
        if (doc.rows.empty() && doc.skipped > 0) {
            // Lines were written, but none of them reads as a row: removing the journal would
            // throw away what someone may still make sense of.
            failed(journal,
                   QStringLiteral("%1: no line after the first is a row (%2 lines)")
                       .arg(journal, QString::number(doc.skipped)),
                   true);
            continue;
        }
        if (doc.rows.empty()) {
            QFile::remove(journal);
            lock->remove();
            continue;
        }
        const QString name = recovered_name(doc.header.name);
        const double created = doc.header.t0 + doc.rows.back()[CH_T];
        QString path;
        try {
            path = save_run(name, std::span<const PhysRow>(doc.rows), folder, created);
        } catch (const std::exception& e) {
            failed(journal, QString::fromUtf8(e.what()), false);
            continue;
        }
        QFile::remove(journal);
        lock->remove();
        told_.erase(journal);
        report.recovered.push_back({journal, path, name, doc.header.name, qint64(doc.rows.size())});
    }
    return report;
}

} // namespace kelvra
