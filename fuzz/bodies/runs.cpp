// A run file from anywhere, as the history panel and the viewer meet it: listed with the
// other runs of its folder, loaded, and put into a sample buffer.
//
// Rules: load_run gives a document or a RunError, nothing else; list_runs never throws and
// lists a run that loads; the buffer keeps the newest rows up to its length and answers
// its queries inside its range.

#include "bodies/bodies.h"

#include "runs/runs.h"
#include "view/recording.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <vector>

namespace kelvra::fuzz {

namespace {

constexpr const char* BODY = "run_file";
// Small enough that long files push rows out, large enough for the usual seeds.
constexpr qsizetype BUFFER_ROWS = 256;

void check_buffer(const RunDoc& doc) {
    Recording rec(BUFFER_ROWS);
    rec.load_rows(doc.table);
    const auto rows = qsizetype(doc.table.row_count());
    if (rec.size() != std::min(rows, BUFFER_ROWS)) violated(BODY, "the buffer kept another number of rows");
    for (std::size_t ch = 0; ch < CHANNEL_COUNT; ++ch)
        if (rec[Channel(ch)].size() != rec.size())
            violated(BODY, "the channels of the buffer differ in length");
    if (rec.empty()) return;
    const qsizetype n = rec.size();
    const double last_t = rec[CH_T].back();
    const qsizetype visible = rec.visible_count(10.0);
    if (visible < 1 || visible > n) violated(BODY, "visible_count outside the buffer");
    if (rec.visible_count(std::nullopt) != n)
        violated(BODY, "visible_count without a window is not everything");
    const qsizetype from = rec.since(last_t - 1.0);
    if (from < 0 || from > n) violated(BODY, "since outside the buffer");
    const auto near = rec.nearest(last_t);
    if (!near || *near < 0 || *near >= n) violated(BODY, "nearest outside the buffer");
    (void)rec.row(*near);
    if (rec.tail(CH_CELL_CURRENT, 5).size() != std::min<qsizetype>(5, n))
        violated(BODY, "tail of the wrong length");
    (void)rec.slice(CH_POWER, -3, n + 3);
    const QList<double> phases = rec.tail(CH_REG_PHASE, n);
    const auto [lo, hi] = last_run(std::span<const double>(phases.constData(), std::size_t(phases.size())));
    if (lo < 0 || lo > hi || hi > n) violated(BODY, "last_run outside the buffer");
    const Table back = rec.rows();
    if (qsizetype(back.row_count()) != n) violated(BODY, "rows() lost rows");
}

} // namespace

void run_file(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir folder;
    if (!folder.isValid()) violated(BODY, "no temporary folder");
    const QString path = QDir(folder.path()).filePath(QStringLiteral("lauf-20260101-120000.json"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            violated(BODY, "cannot write the run file");
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }

    bool loads = false;
    try {
        const RunDoc doc = load_run(path);
        loads = true;
        if (!doc.meta.is_object() || !doc.other.is_object())
            violated(BODY, "a loaded run without its objects");
        check_buffer(doc);
    } catch (const RunError&) {
    }

    const std::vector<RunEntry> listed = list_runs(folder.path());
    if (listed.size() > 1) violated(BODY, "one file listed more than once");
    if (loads && listed.empty()) violated(BODY, "a run that loads is missing from the listing");
    for (const RunEntry& entry : listed) {
        if (entry.path != path) violated(BODY, "a listing entry with another path");
        (void)local_time_text(entry.meta.created.value_or(0.0), "%Y-%m-%d %H:%M");
    }
}

} // namespace kelvra::fuzz
