#pragma once
// The far end of the remote bench's TCP tunnel: one client at a time; its first line must
// be "TUNLOK " + key + "\n", after which raw RTU frames pass both ways. A wrong or missing
// key closes the connection at once. The key is compared in constant time and never
// written anywhere.

#include "line.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace kelvra::sim {

inline constexpr int KEY_LINE_MAX = 1024;   // a longer first line is not a key line
inline constexpr int KEY_TIMEOUT_MS = 5000; // a client must name its key within this time

// Whether two byte strings are equal, in a time that depends only on their lengths.
bool same_key(const QByteArray& a, const QByteArray& b);

class TunnelServer : public QObject {
    Q_OBJECT
public:
    TunnelServer(ModbusSlave& slave, LineFaults& faults, Timing timing, QByteArray key,
                 QObject* parent = nullptr);
    // The client's socket is a child of the listening server and goes last: its closing
    // must not call back into members that are already gone.
    ~TunnelServer() override;

    // Returns an error text, or empty. Port 0 picks a free port.
    QString listen(const QString& host, quint16 port);
    // "host:port" as bound.
    QString address() const;
    // Closes the client's connection; false when there is none.
    bool hangup();
    bool has_client() const { return client_ && authenticated_; }
    Line& line() { return *line_; }

signals:
    void log(const QString& text);

private:
    void _on_new_connection();
    void _on_ready_read();
    void _on_disconnected();
    void _on_key_timeout();
    void drop_client();
    bool client_alive() const;

    QTcpServer server_;
    QByteArray key_;
    QPointer<QTcpSocket> client_;
    QString peer_;
    bool authenticated_ = false;
    QByteArray key_line_;
    QTimer key_timer_;
    Line* line_;
};

} // namespace kelvra::sim
