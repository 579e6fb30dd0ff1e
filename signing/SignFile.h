#pragma once
// The ways into digital signing, for the main window, the contract editor
// and the envelope dialog.

#include <QString>

#include <functional>

namespace qrv::signing {

// The result that means no signing device or certificate was found.
inline constexpr const char* kNoDetect = "NODETECT";

// Signs with the smart card when one can be used, otherwise with the
// personal certificate store. Returns the full path of the signed file,
// "NODETECT" when neither has a usable certificate, or an empty text when
// nothing was signed.
// beforeReplace, when given, is called with the destination just before a
// signature is written over a file that exists; answering false stops the
// signature (the caller has told the user why).
using BeforeReplace = std::function<bool(const QString& destination)>;
QString SignFileAuto(const QString& fileName, bool quiet, const BeforeReplace& beforeReplace = {});

// Runs the signing wizard once: mode 0 smart card, mode 1 personal store.
// A file name that exists is the file to sign; otherwise the user picks it.
QString SignFile(int mode, const QString& fileName, bool quiet, const BeforeReplace& beforeReplace = {});

// The settings dialog, opened on a page (1 time stamp, 2 smart card);
// returns true when the user saved. Bound by the program's shell, which
// owns the settings dialog; unbound it opens nothing.
using SettingsOpener = std::function<bool(int page)>;
void SetSettingsOpener(SettingsOpener opener);
bool ExecSettings(int page);

} // namespace qrv::signing
