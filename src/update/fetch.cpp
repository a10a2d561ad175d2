/*
 * Fetches a file over https with Qt's asynchronous network classes behind a blocking interface.
 * Construction checks the address and starts the request; the headers must then be awaited and the
 * status checked before the body is read piece by piece up to an empty array. The waits share one
 * event loop, which network signals and a short tick interrupt, so that cancelling, time limits
 * and refused redirects are handled in one place. Failures leave as exceptions.
 */
#include "update/fetch.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QUrl>

#include <algorithm>

namespace kelvra {

namespace {

constexpr int TICK_MS = 50; // how often a wait looks at the cancel query
constexpr int MAX_REDIRECTS = 10;

QString seconds_text(std::chrono::milliseconds ms) {
    return QString::number(double(ms.count()) / 1000.0, 'g', 6);
}

// Certificate and host-name verification, against the shipped bundle when there is one.
QSslConfiguration tls_configuration() {
    if (!QSslSocket::supportsSsl())
        throw FetchError(QStringLiteral("TLS steht auf diesem Rechner nicht zur Verfügung"));
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    conf.setProtocol(QSsl::SecureProtocols);
    const QString bundle = ca_bundle_path();
    if (!bundle.isEmpty()) {
        const QList<QSslCertificate> certs = QSslCertificate::fromPath(bundle, QSsl::Pem);
        // A bundle that yields no certificate is an error, not a quiet return to the system's
        // store.
        if (certs.isEmpty()) throw FetchError(QStringLiteral("keine CA-Zertifikate in '%1'").arg(bundle));
        // Only the bundle: the system's store is not consulted when a bundle is given.
        conf.setCaCertificates(certs);
    }
    return conf;
}

} // namespace

QString error_text(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

UpdateError not_https(const QString& url) {
    return UpdateError(QStringLiteral("Nur https:// wird geladen, nicht '%1'").arg(url));
}

HttpsGet::HttpsGet(const QString& url, std::chrono::milliseconds timeout, CancelQuery cancel,
                   FetchLimits limits)
    : timeout_(timeout), cancel_(std::move(cancel)), limits_(limits) {
    if (!url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) throw not_https(url);
    const QUrl target(url);
    if (!target.isValid() || target.host().isEmpty())
        throw FetchError(QStringLiteral("ungültige Adresse '%1'").arg(url));

    QNetworkRequest request(target);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("kelvra/%1").arg(CURRENT_VERSION));
    // The bytes hashed must be the bytes of the file, so no transfer compression.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(MAX_REDIRECTS);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setSslConfiguration(tls_configuration());

    // The tick ends loop_.exec() even when the network is silent; without it a cancel or a
    // time-out on a dead line would go unnoticed.
    tick_.setInterval(TICK_MS);
    QObject::connect(&tick_, &QTimer::timeout, &loop_, &QEventLoop::quit);
    tick_.start();
    idle_.start();
    started_.start();

    reply_ = manager_.get(request);
    // Keep at most a few reads in memory: a slow disk holds the server back instead.
    reply_->setReadBufferSize(4 * _CHUNK);
    const auto alive = [this] {
        idle_.restart();
        loop_.quit();
    };
    QObject::connect(reply_, &QNetworkReply::readyRead, &loop_, &QEventLoop::quit);
    QObject::connect(reply_, &QNetworkReply::metaDataChanged, &loop_, alive);
    QObject::connect(reply_, &QNetworkReply::encrypted, &loop_, alive);
    QObject::connect(reply_, &QNetworkReply::downloadProgress, &loop_, [this](qint64 received, qint64) {
        received_ = received;
        // Bytes count as a sign of life only in sufficient amounts. With min_progress at 1000, 600
        // bytes leave the idle timer running, while 1100 restart it and move the mark to 1100.
        // With 0, a single new byte is enough.
        if (received - progress_mark_ >= std::max<qint64>(1, limits_.min_progress)) {
            progress_mark_ = received;
            idle_.restart();
        }
        loop_.quit();
    });
    QObject::connect(reply_, &QNetworkReply::finished, &loop_, &QEventLoop::quit);
    QObject::connect(reply_, &QNetworkReply::redirected, &loop_, [this](const QUrl& next) {
        if (next.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
            // Stored before abort(), which emits finished at once: wait() and check_status() test
            // it first and so name the refused address instead of a cancelled operation.
            insecure_target_ = next.toString();
            reply_->abort();
            loop_.quit();
            return;
        }
        idle_.restart();
        // The next reply counts from zero again. Against the old mark the difference would be
        // negative, and its first bytes would not restart the idle timer.
        progress_mark_ = 0;
        received_ = 0;
        emit reply_->redirectAllowed();
    });
}

HttpsGet::~HttpsGet() {
    if (reply_) {
        // Disconnected first, because abort() emits finished and the handlers use members of the
        // object being destroyed.
        QObject::disconnect(reply_, nullptr, nullptr, nullptr);
        if (!reply_->isFinished()) reply_->abort();
        delete reply_;
    }
}

// Blocks the caller, but other events of the same thread are still delivered meanwhile. The
// condition is tested before the time limits, so data already buffered is handed over even if the
// caller took longer than the timeout between two reads.
template <class Ready> void HttpsGet::wait(Ready ready) {
    for (;;) {
        if (!insecure_target_.isEmpty()) throw not_https(insecure_target_);
        if (cancel_ && cancel_()) {
            reply_->abort();
            throw UpdateError(QStringLiteral("Abgebrochen."));
        }
        if (ready()) return;
        if (limits_.deadline.count() > 0 && started_.hasExpired(limits_.deadline.count())) {
            reply_->abort();
            throw FetchError(QStringLiteral("Zeitüberschreitung, nach %1 s noch nicht vollständig")
                                 .arg(seconds_text(limits_.deadline)));
        }
        if (idle_.hasExpired(timeout_.count())) {
            reply_->abort();
            if (received_ > progress_mark_)
                throw FetchError(QStringLiteral("Zeitüberschreitung, in %1 s weniger als %2 Bytes erhalten")
                                     .arg(seconds_text(timeout_), QString::number(limits_.min_progress)));
            throw FetchError(
                QStringLiteral("Zeitüberschreitung, %1 s lang keine Antwort").arg(seconds_text(timeout_)));
        }
        loop_.exec();
    }
}

bool HttpsGet::headers_known() const {
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply_->isFinished()) return true;
    if (!status.isValid()) return false;
    // A redirect being followed: the next reply's headers are still to come.
    const int code = status.toInt();
    // A 302 therefore keeps the wait going until the target answers. One that finishes without
    // being followed passes the isFinished() test above and is rejected by check_status().
    return code < 300 || code >= 400;
}

void HttpsGet::check_status() const {
    if (!insecure_target_.isEmpty()) throw not_https(insecure_target_);
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The status goes before Qt's own error, so a missing file reads "HTTP 404 Not Found".
    // Trimming drops the trailing blank when the server sends no reason phrase, as in HTTP/2.
    if (status.isValid()) {
        const int code = status.toInt();
        if (code < 200 || code >= 300) {
            const QString reason = reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
            throw FetchError(QStringLiteral("HTTP %1 %2").arg(QString::number(code), reason).trimmed());
        }
        return;
    }
    if (reply_->error() != QNetworkReply::NoError) throw FetchError(reply_->errorString());
    if (reply_->isFinished()) throw FetchError(QStringLiteral("keine gültige HTTP-Antwort"));
}

void HttpsGet::wait_for_headers() {
    wait([this] { return headers_known(); });
    check_status();
}

qint64 HttpsGet::content_length() const {
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    bool ok = false;
    const qint64 value = length.toLongLong(&ok);
    // A missing or unreadable header gives -1, which keeps it apart from a body of length 0.
    return ok && value >= 0 ? value : -1;
}

// May return fewer bytes than max, but an empty array comes only at the end of the body. Buffered
// bytes are handed out before an error is raised, so a broken transfer throws after its last
// piece.
QByteArray HttpsGet::read(qint64 max) {
    wait([this] { return reply_->bytesAvailable() > 0 || reply_->isFinished(); });
    if (reply_->bytesAvailable() > 0) return reply_->read(std::min(max, reply_->bytesAvailable()));
    // Finished with nothing left: the end of the body, unless the transfer broke off.
    if (!insecure_target_.isEmpty()) throw not_https(insecure_target_);
    if (reply_->error() != QNetworkReply::NoError) throw FetchError(reply_->errorString());
    return {};
}

std::unique_ptr<HttpsGet> _open(const QString& url, std::chrono::milliseconds timeout,
                                const CancelQuery& cancel, FetchLimits limits) {
    auto get = std::make_unique<HttpsGet>(url, timeout, cancel, limits);
    get->wait_for_headers();
    return get;
}

} // namespace kelvra
