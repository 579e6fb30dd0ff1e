/*
 * Judges contract documents by name and by content, and hands stored ones to the desktop. Opening
 * a stored document applies two program tests: the name is tested before anything is written, the
 * content once a copy lies in its own temporary folder, and a hit in either sends the document to
 * the save dialog instead. Signature questions use the file name's layers, while the signature
 * test reads the file itself. Temporary folders lie under the configured directory when that
 * exists, else under the system's.
 */
#include "register/contracts/editor/ContrattoFiles.h"
#include "core/storage/FileStorageManager.h"
#include "core/settings/LocalSettings.h"
#include "core/dm/Tdm.h"
#include "core/ui/UiSeams.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

namespace qrv {

namespace {

bool endsWithP7m(const QString& name) { return name.toUpper().endsWith(QLatin1String(".P7M")); }

// OID 1.2.840.113549.1.7.2 (pkcs7-signedData), DER-encoded with its tag.
const QByteArray kSignedDataOid = QByteArray::fromHex("06092a864886f70d010702");

bool isCmsSignedData(const QByteArray& head)
{
    // 0x30 is the DER tag of a sequence, which opens a CMS envelope. The tag alone would fit many
    // other DER files, so the signed-data identifier must also appear within the first 64 bytes.
    if (head.startsWith('\x30'))
        return head.left(64).contains(kSignedDataOid);
    const QByteArray text = head.trimmed();
    if (text.startsWith("-----BEGIN PKCS7-----") || text.startsWith("-----BEGIN CMS-----"))
        return true;
    // A base64 envelope without its armour.
    if (text.startsWith("MI")) {
        // "MI" is how base64 begins when the first byte is 0x30 and the next starts with the hex
        // digit 8, the long form of a DER length. Line breaks become spaces in simplified() and
        // are then dropped, and the decoded bytes must pass the same test as a binary envelope.
        const QByteArray der = QByteArray::fromBase64(text.left(4096).simplified().replace(' ', ""));
        return der.startsWith('\x30') && der.left(64).contains(kSignedDataOid);
    }
    return false;
}

const QSet<QString>& runnableSuffixes()
{
    // Suffixes are stored in lower case and without the dot; IsRunnableName() prepares the name
    // the same way before it looks here.
    static const QSet<QString> s = {
        QStringLiteral("desktop"), QStringLiteral("sh"),       QStringLiteral("bash"),    QStringLiteral("zsh"),
        QStringLiteral("csh"),     QStringLiteral("ksh"),      QStringLiteral("fish"),    QStringLiteral("command"),
        QStringLiteral("run"),     QStringLiteral("bin"),      QStringLiteral("out"),     QStringLiteral("appimage"),
        QStringLiteral("elf"),     QStringLiteral("so"),       QStringLiteral("py"),      QStringLiteral("pyw"),
        QStringLiteral("pl"),      QStringLiteral("rb"),       QStringLiteral("php"),     QStringLiteral("lua"),
        QStringLiteral("tcl"),     QStringLiteral("js"),       QStringLiteral("jse"),     QStringLiteral("mjs"),
        QStringLiteral("jar"),     QStringLiteral("exe"),      QStringLiteral("com"),     QStringLiteral("bat"),
        QStringLiteral("cmd"),     QStringLiteral("ps1"),      QStringLiteral("psm1"),    QStringLiteral("vbs"),
        QStringLiteral("vbe"),     QStringLiteral("wsf"),      QStringLiteral("wsh"),     QStringLiteral("hta"),
        QStringLiteral("scr"),     QStringLiteral("pif"),      QStringLiteral("msi"),     QStringLiteral("msp"),
        QStringLiteral("lnk"),     QStringLiteral("reg"),      QStringLiteral("cpl"),     QStringLiteral("deb"),
        QStringLiteral("rpm"),     QStringLiteral("flatpakref"), QStringLiteral("snap"),  QStringLiteral("kmenuitem"),
    };
    return s;
}

// A document that must not be opened: offered to the save dialog instead.
bool saveInsteadOfOpen(int fileId, const QString& baseName)
{
    QString path;
    try {
        path = dm->FileStorage->SaveFile(fileId, baseName);
    } catch (const std::exception&) {
        return false;
    }
    // With no path the result is the manager's UserAbort flag, so a save given up by the user
    // counts as dealt with and not as a failure to write.
    if (path.isEmpty())
        return dm->FileStorage->UserAbort;
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ui::showInfo(QStringLiteral("Il file:\r\r%1\r\rnon viene aperto perché potrebbe essere eseguito come programma; "
                                "è stato salvato in:\r\r%2")
                     .arg(baseName, QDir::toNativeSeparators(path)));
    return true;
}

QString tempBase()
{
    const QString base = LocalSettings.Directory.FileTempDir;
    return (!base.isEmpty() && QFileInfo(base).isDir()) ? base : QDir::tempPath();
}

} // namespace

int P7mLayers(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    if (!endsWithP7m(name))
        return 0;
    // "atto.pdf.p7m" gives 1 and "atto.pdf.p7m.p7m" gives 2. Further layers are not counted, so
    // three also give 2.
    return endsWithP7m(name.left(name.size() - 4)) ? 2 : 1;
}

QString SignQuestion(const QString& path)
{
    switch (P7mLayers(path)) {
    case 0: return QStringLiteral("Firmare digitalmente il file:\r\r%1\r\rprima di archiviarlo?").arg(path);
    case 1: return QStringLiteral("Controfirmare digitalmente il file:\r\r%1\r\rprima di archiviarlo?").arg(path);
    default: return {};
    }
}

bool IsSignedFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(8192);
    if (isCmsSignedData(head))
        return true;
    if (!head.startsWith("%PDF"))
        return false;
    // A PDF signature dictionary names the signed byte ranges.
    f.seek(0);
    // The file is read 1 MiB at a time, and the last 64 bytes of each piece are put before the
    // next, so a name split between two reads is still found whole.
    constexpr qint64 kChunk = 1 << 20;
    QByteArray tail;
    while (!f.atEnd()) {
        const QByteArray chunk = tail + f.read(kChunk);
        if (chunk.contains("/ByteRange") && (chunk.contains("/Sig") || chunk.contains("/Contents")))
            return true;
        tail = chunk.right(64);
    }
    return false;
}

SlotButtons SlotButtonsOf(int idOriginale, int idFirmato, int idRicevutaNFD, int idRicevutaFD, bool autoUploadNFD,
                          bool autoUploadFD)
{
    SlotButtons b;
    b.visualizzaOriginale = idOriginale > 0;
    b.rimuoviOriginale = idOriginale > 0;
    // With idOriginale 12 and autoUploadNFD true, view and remove are on but the dropbox button is
    // off: it is offered only when a document is present and is not uploaded automatically.
    b.dropboxOriginale = b.rimuoviOriginale && !autoUploadNFD;
    b.scaricaFirmato = idFirmato > 0;
    b.rimuoviFirmato = idFirmato > 0;
    b.dropboxFirmato = b.scaricaFirmato && !autoUploadFD;
    b.visualizzaRicevutaNFD = idRicevutaNFD > 0;
    b.visualizzaRicevutaFD = idRicevutaFD > 0;
    return b;
}

ContrattiEditorHooks& contrattiEditorHooks()
{
    // Created on the first call and shared by all callers. A hook is empty until it is set, and
    // calling an empty std::function throws, so test it first.
    static ContrattiEditorHooks hooks;
    return hooks;
}

bool IsRunnableName(const QString& fileName)
{
    // Only the text after the last dot counts: "Atto.pdf.SH" is looked up as "sh", while a name
    // without a dot is never runnable here.
    const QString name = QFileInfo(fileName).fileName().toLower();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    return runnableSuffixes().contains(name.mid(dot + 1));
}

bool IsRunnableContent(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(512);
    // The literal is split after \x7f because the E of ELF would otherwise be read as another hex
    // digit of the escape.
    if (head.startsWith("\x7f" "ELF") || head.startsWith("#!") || head.startsWith("MZ"))
        return true;
    // A desktop entry may start with comments or blank lines.
    return head.contains("[Desktop Entry]");
}

QString ViewFolder() { return QDir(tempBase()).filePath(QStringLiteral("visualizza")); }

bool OpenStoredFile(int fileId, const QString& storedName)
{
    QString base = TFileStorageManager::StoredFileBaseName(storedName);
    if (base.isEmpty())
        base = QStringLiteral("documento");
    if (IsRunnableName(base))
        return saveInsteadOfOpen(fileId, base);

    const QString root = ViewFolder();
    if (!QDir().mkpath(root))
        return false;
    QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A folder of its own for each document keeps equal names apart. Until auto-removal is
    // switched off, every return deletes the folder and the copy in it.
    QTemporaryDir folder(QDir(root).filePath(QStringLiteral("XXXXXX")));
    if (!folder.isValid())
        return false;
    const QString dest = TFileStorageManager::JoinStoredName(folder.path(), base);
    int written = 0;
    try {
        written = dm->FileStorage->SaveBlobToFile(fileId, dest);
    } catch (const std::exception&) {
        written = 0;
    }
    if (written < 1)
        return false;  // the folder goes with what was written
    QFile::setPermissions(dest, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A harmless name can hide a program, so the bytes are tested as well, which is possible only
    // after the copy is written.
    if (IsRunnableContent(dest))
        return saveInsteadOfOpen(fileId, base);
    // The program that opens the copy reads it after we return.
    folder.setAutoRemove(false);
    return ui::shell().openFile(dest);
}

QString NewScanFolder()
{
    QTemporaryDir dir(QDir(tempBase()).filePath(QStringLiteral("scansione-XXXXXX")));
    if (!dir.isValid())
        return {};
    // The folder outlives this function; removing it is left to whoever uses the path.
    dir.setAutoRemove(false);
    return dir.path();
}

} // namespace qrv
