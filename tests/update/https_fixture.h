/*
 * Gives a test working TLS endpoints on the local machine, with certificates created on the spot.
 * make_pki drives openssl step by step in one directory and hands back the paths of what it wrote;
 * a certificate and key from there go to HttpsServer::start, while the matching CA file is what
 * the client is told to trust. HttpsServer runs the Python server as a child process and learns
 * its port from the first line on stdout, so url() makes sense after start() has returned.
 * Failures in either half surface as std::runtime_error. Directory and files belong to the caller
 * and have to outlive the server that uses them.
 */
#pragma once
// Test helpers for the update tests: a throw-away certificate authority made with openssl
// at test time, and the local HTTPS server (https_server.py beside this file).

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace kelvra::test {

// Runs openssl in `dir`; throws with its error output when it fails.
inline void openssl(const QString& dir, const QStringList& arguments) {
    // The arguments go to the program as a list, without a shell, so paths with blanks need no
    // quoting.
    QProcess process;
    process.setWorkingDirectory(dir);
    process.start(QStringLiteral("openssl"), arguments);
    // A program that could not be started also makes waitForFinished return false. The exit code
    // comes last because it means something after a normal exit alone.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        throw std::runtime_error(
            ("openssl " + arguments.join(' ') + ": " + process.readAllStandardError()).toStdString());
}

// Two independent authorities, each with a certificate for "localhost" (and nothing
// else: not 127.0.0.1).
struct Pki {
    // Paths of PEM files in the directory given to make_pki, not their contents.
    QString ca_a, cert_a, key_a;
    QString ca_b, cert_b, key_b;
};

// Fills `dir`, which must exist, with two CAs and one server certificate from each. The first
// openssl call that fails throws and leaves the files written so far.
inline Pki make_pki(const QString& dir) {
    // Shared by the CA and the server requests: a new P-256 key, stored unencrypted (-nodes) so
    // that openssl does not stop to ask for a passphrase.
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    {
        // The inner block closes, and so flushes, the file before openssl reads it by name further
        // down.
        QFile ext(QDir(dir).filePath(QStringLiteral("server.ext")));
        if (!ext.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write server.ext");
        ext.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
    }
    // Captured by reference and raised at each signing: authority "a" signs with serial 1, "b"
    // with 2.
    int serial = 1;
    const auto authority = [&](const QString& tag) {
        // With -x509 the request becomes a self-signed certificate at once, which is the CA. It is
        // valid for two days, enough for a test run.
        openssl(dir, QStringList{QStringLiteral("req"), QStringLiteral("-x509")}
                         << ec
                         << QStringList{QStringLiteral("-keyout"), "ca_" + tag + ".key",
                                        QStringLiteral("-out"), "ca_" + tag + ".pem", QStringLiteral("-days"),
                                        QStringLiteral("2"), QStringLiteral("-subj"),
                                        "/CN=Kelvra Test CA " + tag, QStringLiteral("-addext"),
                                        QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                        QStringLiteral("-addext"),
                                        QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
        openssl(dir, QStringList{QStringLiteral("req")}
                         << ec
                         << QStringList{QStringLiteral("-keyout"), "server_" + tag + ".key",
                                        QStringLiteral("-out"), "server_" + tag + ".csr",
                                        QStringLiteral("-subj"), QStringLiteral("/CN=localhost")});
        // Signs the request with the CA made above. The extensions have to come from server.ext,
        // as the request itself carries none.
        openssl(dir, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                      "server_" + tag + ".csr", QStringLiteral("-CA"), "ca_" + tag + ".pem",
                      QStringLiteral("-CAkey"), "ca_" + tag + ".key", QStringLiteral("-set_serial"),
                      QString::number(serial++), QStringLiteral("-days"), QStringLiteral("2"),
                      QStringLiteral("-extfile"), QStringLiteral("server.ext"), QStringLiteral("-out"),
                      "server_" + tag + ".pem"});
    };
    authority(QStringLiteral("a"));
    authority(QStringLiteral("b"));
    const QDir d(dir);
    // Aggregate initialisation: the order must follow the fields of Pki, CA, certificate and key
    // of "a", then those of "b".
    return {d.filePath(QStringLiteral("ca_a.pem")),     d.filePath(QStringLiteral("server_a.pem")),
            d.filePath(QStringLiteral("server_a.key")), d.filePath(QStringLiteral("ca_b.pem")),
            d.filePath(QStringLiteral("server_b.pem")), d.filePath(QStringLiteral("server_b.key"))};
}

// The local HTTPS server, listening on 127.0.0.1 at a port the system picks.
class HttpsServer {
public:
    HttpsServer() = default;
    ~HttpsServer() { stop(); }
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    // Blocks until the server has told its port; throws otherwise. `root` is the directory handed
    // to the server as --root.
    void start(const QString& cert, const QString& key, const QString& root) {
        const QString python = QFileInfo::exists(QStringLiteral("/usr/bin/python3"))
                                   ? QStringLiteral("/usr/bin/python3")
                                   : QStringLiteral("python3");
        const QString script = QStringLiteral(KELVRA_UPDATE_TEST_DIR "/https_server.py");
        // Keeps stderr apart, so that a log line cannot be taken for the port, and the error text
        // below can quote it.
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(python, {script, QStringLiteral("--cert"), cert, QStringLiteral("--key"), key,
                                QStringLiteral("--root"), root});
        if (!process_.waitForStarted(10000)) throw std::runtime_error("the test server did not start");
        // The port may arrive in pieces, so this waits for a whole line. Each wait has ten
        // seconds, and a server that exits early ends the loop with its stderr in the exception.
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(10000))
                throw std::runtime_error(
                    ("the test server did not report its port: " + process_.readAllStandardError())
                        .toStdString());
        }
        bool ok = false;
        port_ = process_.readLine().trimmed().toInt(&ok);
        if (!ok) throw std::runtime_error("the test server reported no port");
    }
    void stop() {
        // Makes a second call, or the destructor of a server that was never started, do nothing.
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(5000);
    }
    int port() const { return port_; }
    // "https://localhost:<port>/<path>"
    QString url(const QString& path) const {
        // The host must be "localhost", the name in the certificate. `path` has no leading slash
        // and is inserted last, so a percent sign in it is not taken for a placeholder.
        return QStringLiteral("https://localhost:%1/%2").arg(port_).arg(path);
    }

private:
    QProcess process_;
    int port_ = 0;
};

} // namespace kelvra::test
