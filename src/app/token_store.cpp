#include "app/token_store.h"

#include "app/settings_keys.h"

#include <QSettings>

#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <memory>

namespace kelvra {

namespace {

// What a keychain job left behind, shared between the waiting caller and the job's own
// answer: whichever of the two ends last frees it.
struct JobResult {
    bool finished = false;
    bool ok = false;
    QString text;
};

// Runs a keychain job and waits for its answer. A desktop without a secret service
// answers with an error at once; the time limit only guards against a service that does
// not answer, for instance a locked keyring whose unlock question stays open.
//
// The job lives on the heap and frees itself after its answer (auto-delete): a late answer,
// after the caller has given up, lands in the shared result and touches nothing that is
// gone. A job that never answers is never freed; that costs one small object.
std::shared_ptr<JobResult> run_job(QKeychain::Job* job, bool read) {
    auto result = std::make_shared<JobResult>();
    QEventLoop loop;
    QPointer<QEventLoop> waiting(&loop);
    job->setAutoDelete(true);
    QObject::connect(job, &QKeychain::Job::finished, job, [result, waiting, read](QKeychain::Job* done) {
        result->finished = true;
        result->ok = done->error() == QKeychain::NoError;
        if (read && result->ok) result->text = static_cast<QKeychain::ReadPasswordJob*>(done)->textData();
        if (waiting) waiting->quit();
    });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    job->start();
    if (!result->finished) loop.exec();
    return result;
}

} // namespace

std::optional<QString> KeychainTokenStore::read() {
    auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(SERVICE));
    job->setInsecureFallback(false);
    job->setKey(QString::fromLatin1(ACCOUNT));
    const auto result = run_job(job, true);
    if (!result->finished || !result->ok) return std::nullopt;
    const QString key = result->text.trimmed();
    if (key.isEmpty()) return std::nullopt;
    return key;
}

bool KeychainTokenStore::write(const QString& key) {
    auto* job = new QKeychain::WritePasswordJob(QString::fromLatin1(SERVICE));
    job->setInsecureFallback(false);
    job->setKey(QString::fromLatin1(ACCOUNT));
    job->setTextData(key);
    const auto result = run_job(job, false);
    return result->finished && result->ok;
}

std::optional<QString> stored_key(TokenStore& tokens, const QSettings& settings) {
    if (auto key = tokens.read()) return key;
    const QString old_key = settings.value(QString::fromLatin1(settings_keys::TUNLOK_TOKEN)).toString().trimmed();
    if (!old_key.isEmpty()) return old_key;
    return std::nullopt;
}

} // namespace kelvra
