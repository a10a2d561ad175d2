#include "app/token_store.h"

#include "app/settings_keys.h"

#include <QSettings>

#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace kelvra {

namespace {

// Runs a keychain job to its end. A desktop without a secret service answers with an
// error at once; the time limit only guards against a service that never answers.
bool run_job(QKeychain::Job& job) {
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    job.start();
    if (!finished) loop.exec();
    return finished && job.error() == QKeychain::NoError;
}

} // namespace

std::optional<QString> KeychainTokenStore::read() {
    QKeychain::ReadPasswordJob job(QString::fromLatin1(SERVICE));
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(QString::fromLatin1(ACCOUNT));
    if (!run_job(job)) return std::nullopt;
    const QString key = job.textData().trimmed();
    if (key.isEmpty()) return std::nullopt;
    return key;
}

bool KeychainTokenStore::write(const QString& key) {
    QKeychain::WritePasswordJob job(QString::fromLatin1(SERVICE));
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(QString::fromLatin1(ACCOUNT));
    job.setTextData(key);
    return run_job(job);
}

std::optional<QString> stored_key(TokenStore& tokens, const QSettings& settings) {
    if (auto key = tokens.read()) return key;
    const QString old_key = settings.value(QString::fromLatin1(settings_keys::TUNLOK_TOKEN)).toString().trimmed();
    if (!old_key.isEmpty()) return old_key;
    return std::nullopt;
}

} // namespace kelvra
