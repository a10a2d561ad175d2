#include "link/client.h"

#include "link/rtu.h"

#include <QMutexLocker>

#include <chrono>

namespace kelvra {

namespace {

constexpr int PROCESS_ADDR = 0x01;
constexpr int PROCESS_LEN = 8;
constexpr int DIAG_ADDR = 0x10;
constexpr int TUNE_ADDR = 0x20;
constexpr int TUNE_LEN = 5;
constexpr int STORE_ADDR = 0x25;
constexpr int BENCH_ADDR = 0x26;
constexpr int BENCH_LAST = 0x2A;
constexpr int FAILED_CYCLES_LIMIT = 5;

// After a request that got no reply, the reply may still be on its way: a USB adapter
// or a tunnel can hold it past the timeout. RTU frames carry no transaction number and
// both blocks answer with 21 bytes from the same slave and function, so a late process
// reply would pass every check as the diagnostic block. Wait up to one more timeout for
// stray bytes and drop them until the line has been quiet this long.
constexpr double QUIET_GAP = 0.03;
// A malformed reply may have a tail still in flight.
constexpr double BAD_REPLY_WAIT = 0.05;
// A thread woken from its sleep later than this has been held up, not merely woken late.
constexpr double WAKE_LATENESS = 0.002;

} // namespace

Client::Client(const QString& port, int slave, double interval, QObject* parent, const std::optional<QString>& key)
    : QThread(parent), port_(port), slave_(slave), interval_(interval), key_(key) {
    qRegisterMetaType<kelvra::RawWords>();
    qRegisterMetaType<kelvra::LinkHealth>();
}

Client::~Client() {
    // The owner waits for the thread before dropping it; this is the last resort for
    // an owner that forgot, so a running thread never outlives its object.
    stop();
    wait();
}

double Client::monotonic() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void Client::request_write(const Reg& reg, int raw_value) {
    QMutexLocker lock(&mutex_);
    queue_.enqueue({reg, raw_value});
}

void Client::stop() {
    QMutexLocker lock(&mutex_);
    stop_ = true;
    wake_.wakeAll();
}

void Client::run() {
    std::unique_ptr<Master> master;
    try {
        master = std::make_unique<Master>(port_, slave_, 57600, 'E', 1, 0.5, key_);
    } catch (const std::exception& e) {
        emit disconnected(QString::fromStdString(e.what()));
        return;
    }

    QString reason;
    try {
        start_sequence(*master);
        emit connected(port_);
        int failures = 0;
        // When the cycle is due. A thread woken from its sleep runs a little after the
        // deadline it slept for; counting the next interval from that deadline, not from
        // the moment the thread ran, keeps the wake-up delay from adding up cycle after
        // cycle (0.2 ms each costs 0.5 % of the rate at 25 Hz). A cycle that overran its
        // interval, or a thread held up in its sleep, counts from when it actually runs:
        // no catching up.
        double due = monotonic();
        meter_.reset(due, interval_);
        double next_health = due + 1.0;
        while (!stop_) {
            const double start = monotonic();
            drain_writes(*master);
            if (store_watch_) read_store(*master);
            QString error;
            const bool delivered = poll_cycle(*master, start, error);
            const double end = monotonic();
            meter_.cycle(start, end, delivered);
            if (end >= next_health) {
                next_health = end - next_health < 1.0 ? next_health + 1.0 : end + 1.0;
                emit health(meter_.summary(end));
            }
            if (delivered) {
                failures = 0;
            } else if (++failures >= FAILED_CYCLES_LIMIT) {
                reason = QStringLiteral("Abfrage fehlgeschlagen: %1").arg(error);
                break;
            }
            const double deadline = due + interval_;
            const bool waited = sleep_until(deadline);
            const double woke = monotonic();
            due = waited && woke - deadline < WAKE_LATENESS ? deadline : woke;
        }
    } catch (const IoError& e) {
        // The port itself failed: the adapter was unplugged or the tunnel closed.
        reason = e.message();
    } catch (const std::exception& e) {
        reason = QString::fromStdString(e.what());
    }
    // Closed before the last word, so whoever reconnects on `disconnected` finds it free.
    master->close();
    master.reset();
    emit disconnected(reason);
}

QList<int> Client::read(Master& m, int addr, int count) {
    try {
        return m.read_regs(addr, count);
    } catch (const NoReply&) {
        m.settle(m.timeout, QUIET_GAP);
        throw;
    } catch (const BadReply&) {
        m.settle(BAD_REPLY_WAIT, QUIET_GAP);
        throw;
    }
}

void Client::start_sequence(Master& m) {
    diag_len_ = 0;
    try {
        read(m, DIAG_ADDR, 8);
        diag_len_ = 8;
    } catch (const ModbusException&) {
        try {
            read(m, DIAG_ADDR, 7);
            diag_len_ = 7;
        } catch (const LinkError&) {
        }
    } catch (const LinkError&) {
    }
    read_tuning(m);
    read_store(m);
}

bool Client::poll_cycle(Master& m, double start, QString& error) {
    QList<int> process;
    QList<int> diag;
    try {
        process = read(m, PROCESS_ADDR, PROCESS_LEN);
        // The diagnostic block is read only after a good process reply: after a failed
        // read the line is not trusted for the rest of the cycle.
        if (diag_len_ > 0) diag = read(m, DIAG_ADDR, diag_len_);
    } catch (const LinkError& e) {
        meter_.failure(monotonic(), failure_kind(e));
        error = e.message();
        return false;
    }
    RawWords words;
    for (int i = 0; i < PROCESS_LEN; ++i) words.insert(PROCESS_REGS[std::size_t(i)], process.at(i));
    for (int i = 0; i < diag.size(); ++i) words.insert(DIAG_REGS[std::size_t(i)], diag.at(i));
    emit sample(start, words);
    return true;
}

void Client::drain_writes(Master& m) {
    for (;;) {
        WriteRequest req;
        {
            QMutexLocker lock(&mutex_);
            if (queue_.isEmpty()) return;
            req = queue_.dequeue();
        }
        const QString name = req.reg.qname();
        if (req.raw < 0 || req.raw > 0xFFFF) {
            emit write_failed(name, QStringLiteral("value %1 does not fit a register").arg(req.raw));
            continue;
        }
        try {
            m.write_reg(req.reg.addr, req.raw);
        } catch (const NoReply& e) {
            m.settle(m.timeout, QUIET_GAP);
            emit write_failed(name, e.message());
            continue;
        } catch (const LinkError& e) {
            m.settle(BAD_REPLY_WAIT, QUIET_GAP);
            emit write_failed(name, e.message());
            continue;
        }
        const int addr = req.reg.addr;
        if (addr == SLAVE_REG.addr) {
            // The write went to, and was answered by, the old address.
            slave_ = req.raw;
            m.slave = req.raw;
            emit readdressed(req.raw);
        }
        emit write_done(name, req.raw);
        if (addr >= TUNE_ADDR && addr < TUNE_ADDR + TUNE_LEN)
            read_tuning(m);
        else if (addr >= BENCH_ADDR && addr <= BENCH_LAST)
            read_bench(m);
        else if (addr == STORE_ADDR)
            store_watch_ = true;
    }
}

void Client::read_store(Master& m) {
    int status = 0;
    try {
        status = read(m, STORE_ADDR, 1).at(0);
    } catch (const LinkError&) {
        store_watch_ = false;
        return;
    }
    if (status != STORE_BUSY) {
        store_watch_ = false;
        // A finished store or a load of the defaults may have changed the parameters.
        read_tuning(m);
    }
    if (!last_store_ || *last_store_ != status) {
        last_store_ = status;
        emit store(status);
    }
}

void Client::read_tuning(Master& m) {
    QList<int> words;
    try {
        words = read(m, TUNE_ADDR, TUNE_LEN);
    } catch (const LinkError&) {
        return;
    }
    RawWords values;
    for (int i = 0; i < TUNE_LEN; ++i) values.insert(TUNE_REGS[std::size_t(i)], words.at(i));
    emit tuning(values);
    read_bench(m);
}

void Client::read_bench(Master& m) {
    QList<int> words;
    try {
        words = read(m, BENCH_ADDR, 5);
    } catch (const ModbusException&) {
        // Firmware before 1.04 does not serve the slave address at 0x2A.
        try {
            words = read(m, BENCH_ADDR, 4);
        } catch (const LinkError&) {
            return;
        }
    } catch (const LinkError&) {
        return;
    }
    RawWords values;
    values.insert(MANUAL_LIMIT_REG, words.at(2));
    values.insert(TUNE_START_REG, words.at(3));
    if (words.size() == 5) values.insert(SLAVE_REG, words.at(4));
    emit tuning(values);
    emit override(words.at(0), words.at(1));
}

bool Client::sleep_until(double deadline) {
    QMutexLocker lock(&mutex_);
    bool waited = false;
    while (!stop_) {
        const double left = deadline - monotonic();
        if (left <= 0) return waited;
        waited = true;
        QDeadlineTimer timer(Qt::PreciseTimer);
        timer.setPreciseRemainingTime(0, qint64(left * 1e9), Qt::PreciseTimer);
        wake_.wait(&mutex_, timer);
    }
    return waited;
}

} // namespace kelvra
