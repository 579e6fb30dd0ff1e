#pragma once
// How the file-storage manager names an error in its messages: the kind of
// error and its text (the engine's message for a database error).

#include "core/db/FbError.h"

#include <QString>
#include <exception>

namespace qrv::fsdetail {

inline QString errorKind(const std::exception& e)
{
    if (dynamic_cast<const db::FbError*>(&e))
        return QStringLiteral("FbError");
    if (dynamic_cast<const db::DbUsageError*>(&e))
        return QStringLiteral("DbUsageError");
    return QStringLiteral("Exception");
}

inline QString errorText(const std::exception& e)
{
    if (auto* fb = dynamic_cast<const db::FbError*>(&e))
        return fb->message();
    return QString::fromUtf8(e.what());
}

} // namespace qrv::fsdetail
