#pragma once
// A scripted byte transport: replies are queued up front, every write is recorded. A
// read returns at most what the script holds for the current reply, as a real line that
// fell silent would, so short and runt frames can be played exactly.

#include "link/transport.h"

#include <QByteArray>
#include <QList>

#include <memory>

namespace kelvra::testing {

struct Script {
    QList<QByteArray> replies; // one per request, in order
    QList<QByteArray> written; // what the master sent
    int resets = 0;
};

class FakeTransport final : public Transport {
public:
    explicit FakeTransport(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    void write(const QByteArray& bytes) override {
        script_->written << bytes;
        pending_ = script_->replies.isEmpty() ? QByteArray() : script_->replies.takeFirst();
    }
    void flush() override {}
    QByteArray read(int n) override {
        QByteArray out = pending_.left(n);
        pending_.remove(0, out.size());
        return out;
    }
    void set_timeout(double s) override { timeout_ = s; }
    double timeout() const override { return timeout_; }
    void reset_input() override { ++script_->resets; }
    void close() override {}

private:
    std::shared_ptr<Script> script_;
    QByteArray pending_;
    double timeout_ = 0.5;
};

} // namespace kelvra::testing
