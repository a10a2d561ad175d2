/*
 * Writes the runner's output either as one JSON object per line or as text lines with a single
 * live status line below them. status_shown_ remembers that the last text written was a status
 * without a newline, which must be wiped before anything else is written.
 */
#include "runner/progress.h"

#include <QJsonDocument>

#include <unistd.h>

namespace kelvra::runner {

void Progress::clear_status() {
    if (!status_shown_) return;
    // Back to the first column, then erase to the end of the line, so a shorter text leaves no
    // remains of a longer one.
    std::fputs("\r\033[K", out_);
    status_shown_ = false;
}

void Progress::event(const QString& kind, const QJsonObject& fields, const QString& line) {
    if (json_) {
        QJsonObject o{{QStringLiteral("event"), kind}};
        for (auto it = fields.begin(); it != fields.end(); ++it)
            o.insert(it.key(), it.value());
        std::fputs(QJsonDocument(o).toJson(QJsonDocument::Compact).constData(), out_);
        std::fputc('\n', out_);
    } else {
        clear_status();
        std::fputs(line.toUtf8().constData(), out_);
        std::fputc('\n', out_);
    }
    std::fflush(out_);
}

void Progress::status(const QJsonObject& fields, const QString& line) {
    if (json_) {
        event(QStringLiteral("status"), fields, line);
        return;
    }
    clear_status();
    std::fputs(line.toUtf8().constData(), out_);
    status_shown_ = true;
    // A status has no newline, so a line-buffered terminal would hold it back without the flush.
    std::fflush(out_);
}

bool stdout_is_terminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

} // namespace kelvra::runner
