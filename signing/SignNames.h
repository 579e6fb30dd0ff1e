#pragma once
// What the signing dialog decides without a window: default destination
// names, the checks of the signing page and the text of the result page.

#include "core/settings/LocalSettings.h"

#include <QString>

namespace qrv::signing {

enum SignKind { kSignCAdES = 0, kSignPAdES = 1 };

// The destination of a signed copy in the signed-files folder (the source's
// own folder when no signed-files folder is set): "N.p7m" for CAdES,
// N without its extension (every occurrence, ignoring case) + ".firmato" +
// the extension for PAdES. Empty for an empty source.
QString DefaultDestName(const QString& source, int kind, const QString& signedDir = LocalSettings.Directory.FileSignedDir);

struct SignPageInput {
    QString source;             // editSource
    int kind = kSignCAdES;      // -1 when none is selected
    bool timestamp = false;     // cbTimestamp
    int timestampKind = 0;      // -1 when none is selected
    bool certificate = false;   // an entry of cbCerts is selected
    TTSA tsa;
    THTTPProxy proxy;
};

struct SignPageProblems {
    QString hard;  // the collected lines, as they follow the heading
    QString soft;
};

// The hard and soft problems of the signing page, in the order and form the
// page shows them.
SignPageProblems CheckSignPageProblems(const SignPageInput& in);

// The boxes built from them.
QString HardProblemsText(const SignPageProblems& p);
QString SoftProblemsText(const SignPageProblems& p);

// The rich text of the result page; every name is escaped.
QString SignResultHtml(const QString& source, const QString& destination, const QString& signer);

} // namespace qrv::signing
