#pragma once
// Where the operator's tunnel access key is kept between program runs: the platform's
// credential store. The key is never written to the settings or any other file.

#include <QString>

#include <optional>

class QSettings;

namespace kelvra {

class TokenStore {
public:
    virtual ~TokenStore() = default;
    // The stored key; none when there is none or no store answered.
    virtual std::optional<QString> read() = 0;
    // Stores the key; false when no credential store could take it.
    virtual bool write(const QString& key) = 0;
};

// The platform's credential store (Secret Service, Keychain, Credential Manager).
class KeychainTokenStore final : public TokenStore {
public:
    std::optional<QString> read() override;
    bool write(const QString& key) override;

    static constexpr const char* SERVICE = "kelvra";
    static constexpr const char* ACCOUNT = "tunlok-access-key";
};

// Keeps the key in memory for one program run: the tests' store.
class MemoryTokenStore final : public TokenStore {
public:
    explicit MemoryTokenStore(bool available = true) : available_(available) {}
    std::optional<QString> read() override { return key_; }
    bool write(const QString& key) override {
        if (!available_) return false;
        key_ = key;
        return true;
    }

private:
    bool available_;
    std::optional<QString> key_;
};

// The key kept between program runs, as the window finds it after the port string, the
// environment and the key file: the credential store's, else one an older installation
// left in the settings.
std::optional<QString> stored_key(TokenStore& tokens, const QSettings& settings);

} // namespace kelvra
