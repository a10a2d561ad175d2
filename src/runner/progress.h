#pragma once
// What the runner tells whoever watches it: on a terminal, one German line per step as it
// starts and ends and a live status line below them; otherwise (a log file, a pipe, --json)
// one JSON object per line per event, for a machine to read.

#include <QJsonObject>
#include <QString>

#include <cstdio>

namespace kelvra::runner {

class Progress {
public:
    explicit Progress(bool json, std::FILE* out = stdout) : json_(json), out_(out) {}

    bool json() const { return json_; }

    // One event: on a terminal its German line, else {"event": kind, ...fields}.
    void event(const QString& kind, const QJsonObject& fields, const QString& line);
    // The live status: on a terminal the line below the others is rewritten, else one
    // "status" object.
    void status(const QJsonObject& fields, const QString& line);

private:
    void clear_status();

    bool json_;
    std::FILE* out_;
    bool status_shown_ = false;
};

// Whether standard output is a terminal.
bool stdout_is_terminal();

} // namespace kelvra::runner
