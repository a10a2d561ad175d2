#pragma once
// One verified HTTPS GET, read in pieces by the calling thread. Used by the update check
// for the version document and by the download for the package; not part of the
// folder's public interface.

#include "update/update.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <stdexcept>

class QNetworkReply;

namespace kelvra {

// A failure below the update mechanism (name resolution, connection, TLS, time-out, HTTP
// status, file system). Its text is the platform's; the caller puts it into one of the
// operator's sentences.
class FetchError : public std::runtime_error {
public:
    explicit FetchError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The text of any exception, for the operator's sentences.
QString error_text(const std::exception& error);

// The refusal of anything but https, in the operator's words.
UpdateError not_https(const QString& url);

// Bounds of a whole transfer, beyond the time-out of every single wait.
struct FetchLimits {
    // The transfer must be complete this long after it began; zero: no such bound.
    std::chrono::milliseconds deadline{0};
    // Within every time-out at least this many bytes must arrive (or the body end); zero:
    // any byte counts as a sign of life. A server that trickles a byte now and then never
    // lets a single wait run out, so a large transfer asks for real progress instead.
    qint64 min_progress = 0;
};

// A running GET request. The network objects live in the thread that created it, and
// every wait runs a local event loop in that thread.
//
// The time-out applies to connecting and to every single wait for data; `limits` add a
// deadline for the whole transfer and the progress a wait must see. The cancel query is asked before every
// read and every 50 ms while waiting; when it returns true the request is aborted with UpdateError
// "Abgebrochen.". Redirects are followed only to https addresses; a redirect anywhere else fails with the
// https refusal naming the target.
class HttpsGet {
public:
    HttpsGet(const QString& url, std::chrono::milliseconds timeout, CancelQuery cancel,
             FetchLimits limits = {});
    ~HttpsGet();
    HttpsGet(const HttpsGet&) = delete;
    HttpsGet& operator=(const HttpsGet&) = delete;

    // Waits until the reply's status line and headers have arrived and checks that the
    // status is a success.
    void wait_for_headers();
    // The reply's Content-Length, or -1 when it sent none.
    qint64 content_length() const;
    // Up to `max` bytes of the body; an empty array at the end of the body.
    QByteArray read(qint64 max);

private:
    template <class Ready> void wait(Ready ready);
    bool headers_known() const;
    void check_status() const;

    std::chrono::milliseconds timeout_;
    CancelQuery cancel_;
    FetchLimits limits_;
    QElapsedTimer started_;    // since the request went out
    qint64 progress_mark_ = 0; // bytes received when the idle clock last restarted
    qint64 received_ = 0;      // bytes received so far
    QString insecure_target_; // a redirect to this non-https address was refused
    QElapsedTimer idle_;      // since the last sign of life from the server
    QEventLoop loop_;
    QTimer tick_;
    // Destroyed first: the reply and its manager.
    QNetworkAccessManager manager_;
    QNetworkReply* reply_ = nullptr;
};

// Opens `url` for reading: refuses anything but https (UpdateError), sends the request
// and waits for a successful status.
std::unique_ptr<HttpsGet> _open(const QString& url, std::chrono::milliseconds timeout,
                                const CancelQuery& cancel, FetchLimits limits = {});

} // namespace kelvra
