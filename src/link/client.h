#pragma once
// The poll thread: owns the port for one connection, polls the board's process and
// diagnostic blocks, and carries out register writes queued by the GUI thread.

#include "link/health.h"
#include "link/registers.h"

#include <QMutex>
#include <QQueue>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <memory>
#include <optional>

namespace kelvra {

class Master;

struct WriteRequest {
    Reg reg;
    int raw = 0;
};

class Client : public QThread {
    Q_OBJECT
public:
    // `key` is the tunnel access key, when the caller found one; it is handed to the
    // master directly, so it never has to go through the process environment.
    explicit Client(const QString& port, int slave = 1, double interval = 0.2, QObject* parent = nullptr,
                    const std::optional<QString>& key = std::nullopt);
    ~Client() override;

    // Queues one write and returns at once. `raw_value` must be a word (0..65535).
    void request_write(const Reg& reg, int raw_value);
    // Ends the thread within one cycle; `disconnected` follows with an empty reason.
    void stop();

    QString port() const { return port_; }
    double interval() const { return interval_; }

    // Seconds of the monotonic clock that stamps the samples.
    static double monotonic();

signals:
    void sample(double t, const kelvra::RawWords& words);
    void tuning(const kelvra::RawWords& values);
    void connected(const QString& port);
    void disconnected(const QString& reason);
    void write_done(const QString& name, int raw);
    void write_failed(const QString& name, const QString& message);
    void store(int status);
    void override(int bench_mode, int manual_mv);
    void readdressed(int slave);
    // Once a second while polling: what the line delivered (see link/health.h).
    void health(const kelvra::LinkHealth& summary);

protected:
    void run() override;

private:
    void start_sequence(Master& m);
    bool poll_cycle(Master& m, double start, QString& error);
    void drain_writes(Master& m);
    void read_store(Master& m);
    void read_tuning(Master& m);
    void read_bench(Master& m);
    QList<int> read(Master& m, int addr, int count);
    // Sleeps until the deadline or a stop; true when the deadline still lay ahead.
    bool sleep_until(double deadline);

    const QString port_;
    int slave_;
    const double interval_;
    const std::optional<QString> key_;

    QMutex mutex_; // guards queue_ and the wait for the next cycle
    QWaitCondition wake_;
    QQueue<WriteRequest> queue_;
    std::atomic<bool> stop_{false};

    int diag_len_ = 0;
    bool store_watch_ = false;
    std::optional<int> last_store_;
    HealthMeter meter_; // only the poll thread touches it
};

} // namespace kelvra

Q_DECLARE_METATYPE(kelvra::RawWords)
Q_DECLARE_METATYPE(kelvra::LinkHealth)
