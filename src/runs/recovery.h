#pragma once
// Recovery of journals left behind: a recording whose program ended without storing it (a
// crash, a kill, a power cut) becomes a normal run the next time a program lists the folder.
//
// A journal is recovered only when no program holds its lock; the recovering program takes
// that lock itself for the time it works on the journal, so two programs never recover the
// same journal and never touch one that a recording program still writes.
//
// Widget-free; called in the owner's thread.

#include <QString>

#include <set>
#include <vector>

namespace kelvra {

// The name a recovered run is stored under.
QString recovered_name(const QString& name);

// What one pass over the folder did.
struct RecoveryReport {
    struct Recovered {
        QString journal;   // the journal it came from (now removed)
        QString path;      // the stored run
        QString name;      // the run's name (with the recovered suffix)
        QString recording; // the recording's own name, as the journal holds it
        qint64 rows = 0;
    };
    struct Failed {
        QString journal;
        QString reason;
        bool unreadable = false; // the journal could not be read at all (else: not stored)
    };
    std::vector<Recovered> recovered;
    std::vector<Failed> failed; // each journal once per JournalRecovery
};

class JournalRecovery {
public:
    // Turns every journal in `folder` that nobody holds into a run: its name with the
    // recovered suffix, created at the moment of its last row, all rows completely written.
    // A journal without rows is removed; one that cannot be read or stored, or whose lines
    // after the first are none of them rows, stays where it is.
    RecoveryReport run(const QString& folder);

private:
    std::set<QString> told_; // journals already reported as failed
};

} // namespace kelvra
