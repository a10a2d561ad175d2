#include "pty_port.h"

#include "faults.h"
#include "slave.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace kelvra::sim {

namespace {

constexpr int PEER_POLL_MS = 20;

QString errno_text() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

PtyPort::PtyPort(ModbusSlave& slave, LineFaults& faults, Timing timing, QString link, QObject* parent)
    : QObject(parent), link_(std::move(link)) {
    line_ = new Line(
        slave, faults, timing, [this](const QByteArray& bytes) { send(bytes); }, this);
    peer_timer_.setInterval(PEER_POLL_MS);
    connect(&peer_timer_, &QTimer::timeout, this, &PtyPort::_look_for_peer);
}

PtyPort::~PtyPort() {
    close_master();
    if (!link_.isEmpty() && QFile::symLinkTarget(link_) == path_) QFile::remove(link_);
}

QString PtyPort::open() {
    const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return QStringLiteral("cannot make a pseudo-terminal: %1").arg(errno_text());
    char name[128] = {};
    if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::ptsname_r(fd, name, sizeof name) != 0) {
        const QString why = errno_text();
        ::close(fd);
        return QStringLiteral("cannot make a pseudo-terminal: %1").arg(why);
    }
    const int old = master_;
    master_ = fd;
    make_raw();
    const QString old_path = path_;
    path_ = QString::fromLocal8Bit(name);
    if (const QString error = update_link(); !error.isEmpty()) {
        ::close(fd);
        master_ = old;
        path_ = old_path;
        return error;
    }
    // The new terminal stands before the old one is closed, so it never gets the old number.
    if (old >= 0) {
        notifier_.reset();
        ::close(old);
    }
    peer_timer_.stop();
    peer_present_ = false;
    notifier_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &PtyPort::_on_readable);
    return {};
}

QString PtyPort::hangup() {
    line_->reset();
    emit log(QStringLiteral("pty: hang-up of %1").arg(path_));
    const QString error = open();
    if (error.isEmpty()) emit reopened(path_);
    return error;
}

void PtyPort::close_master() {
    notifier_.reset();
    peer_timer_.stop();
    if (master_ >= 0) ::close(master_);
    master_ = -1;
    line_->reset();
}

void PtyPort::make_raw() {
    // What an unconfigured serial port looks like: raw bytes at 57600 baud, 8 data bits.
    // A pseudo-terminal keeps no parity (the kernel drops the flag), so none is set here.
    termios t{};
    if (::tcgetattr(master_, &t) != 0) return;
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(PARENB | PARODD | CSTOPB);
    ::cfsetispeed(&t, B57600);
    ::cfsetospeed(&t, B57600);
    ::tcsetattr(master_, TCSANOW, &t);
    ::tcflush(master_, TCIOFLUSH);
}

void PtyPort::_on_readable() {
    char buffer[512];
    for (int rounds = 0; rounds < 64; ++rounds) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) {
            if (!peer_present_) emit log(QStringLiteral("pty: %1 opened").arg(path_));
            peer_present_ = true;
            line_->receive(QByteArray(buffer, int(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        // EIO: nobody holds the slave side any more. Stop listening (the terminal would
        // report EIO without end), start clean, and wait for the next open.
        if (peer_present_) emit log(QStringLiteral("pty: %1 closed").arg(path_));
        peer_present_ = false;
        notifier_->setEnabled(false);
        line_->reset();
        make_raw();
        peer_timer_.start();
        return;
    }
}

void PtyPort::_look_for_peer() {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0 || (p.revents & POLLHUP)) return;
    peer_timer_.stop();
    notifier_->setEnabled(true);
    if (p.revents & POLLIN) _on_readable();
}

void PtyPort::send(const QByteArray& bytes) {
    if (master_ < 0) return;
    // A reader that does not read loses the reply, as on a real line; never block.
    const ssize_t n = ::write(master_, bytes.constData(), size_t(bytes.size()));
    if (n < 0 && errno != EAGAIN && errno != EIO)
        emit log(QStringLiteral("pty: write failed: %1").arg(errno_text()));
}

QString PtyPort::update_link() {
    if (link_.isEmpty()) return {};
    const QByteArray link = QFile::encodeName(link_);
    struct stat st {};
    if (::lstat(link.constData(), &st) == 0 && !S_ISLNK(st.st_mode))
        return QStringLiteral("--link: %1 exists and is not a symbolic link; not replacing it").arg(link_);
    // Make the new link beside the old one and move it over, so the name never dangles.
    const QByteArray temp = link + ".tmp" + QByteArray::number(::getpid());
    ::unlink(temp.constData());
    if (::symlink(QFile::encodeName(path_).constData(), temp.constData()) != 0 ||
        ::rename(temp.constData(), link.constData()) != 0) {
        const QString why = errno_text();
        ::unlink(temp.constData());
        return QStringLiteral("--link: cannot link %1 to %2: %3").arg(link_, path_, why);
    }
    return {};
}

} // namespace kelvra::sim
