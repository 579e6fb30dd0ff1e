#include "core/settings/Deployment.h"

#include "core/Globals.h"
#include "core/settings/IniFile.h"

namespace qrv {

Deployment::Deployment() : ini_(std::make_unique<IniFile>()) {}
Deployment::~Deployment() = default;

Deployment& Deployment::instance()
{
    static Deployment d;
    return d;
}

void Deployment::load(const QString& path)
{
    std::lock_guard lock(mutex_);
    auto ini = std::make_unique<IniFile>();
    loaded_ = ini->load(path);
    ini_ = std::move(ini);
    attempted_ = true;
}

void Deployment::ensureLoaded() const
{
    // ApplicationDir is set when the program starts; until then there is no
    // place to read from, and a later call tries again.
    if (attempted_ || ApplicationDir.isEmpty())
        return;
    auto ini = std::make_unique<IniFile>();
    loaded_ = ini->load(ApplicationDir + QLatin1String(kFileName));
    ini_ = std::move(ini);
    attempted_ = true;
}

QString Deployment::value(const QString& section, const QString& key, const QString& def) const
{
    std::lock_guard lock(mutex_);
    ensureLoaded();
    return ini_->readString(section, key, def);
}

bool Deployment::loaded() const
{
    std::lock_guard lock(mutex_);
    ensureLoaded();
    return loaded_;
}

} // namespace qrv
