#pragma once
// The deployment settings of this installation, the file "qrv-deploy.ini"
// beside the program: keys and accounts that are never built into the
// program (section [DEPLOY]: CIPHER_KEY, ADMIN_USER, ADMIN_PASSWORD, DB_USER,
// DB_PASSWORD, and the addresses of the outside services). Read-only; safe
// to read from any thread.

#include <QString>

#include <memory>
#include <mutex>

namespace qrv {

class IniFile;

class Deployment {
public:
    // The program's deployment settings. The file ApplicationDir +
    // "qrv-deploy.ini" is read on first use, once ApplicationDir is known.
    static Deployment& instance();

    // Reads the given file in place of whatever was read before; a missing
    // file leaves no values (loaded() is then false).
    void load(const QString& path);

    // The value of the key, def when the file or the key is missing.
    // Section and key names are matched without regard to case.
    QString value(const QString& section, const QString& key, const QString& def = {}) const;

    // True when a deployment file was read.
    bool loaded() const;

    static constexpr const char* kFileName = "qrv-deploy.ini";
    static constexpr const char* kSection = "DEPLOY";

    Deployment();
    ~Deployment();
    Deployment(const Deployment&) = delete;
    Deployment& operator=(const Deployment&) = delete;

private:
    void ensureLoaded() const;  // with mutex_ held

    mutable std::mutex mutex_;
    mutable std::unique_ptr<IniFile> ini_;
    mutable bool attempted_ = false;
    mutable bool loaded_ = false;
};

} // namespace qrv
