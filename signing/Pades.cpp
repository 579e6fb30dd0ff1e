/*
 * Signs a PDF in memory and then puts the result on disk as a new file. SignPdfFile has PoDoFo
 * write an incremental update with a gap for the signature, reads back the bytes around the gap,
 * gets a CMS signature over them and fills the gap with it. The bytes then go to a temporary file
 * beside the destination, which PlaceWithoutOverwrite brings to its final name through the calls
 * held by PlaceSystemCalls. The order is fixed: the byte range must be final before the bytes are
 * read, and the original bytes are compared before anything is written to disk.
 */
#include "signing/Pades.h"

#include "signing/Cades.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryFile>

#include <podofo/podofo.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace qrv::signing {

using namespace PoDoFo;

namespace {

QString PdfErrorText(const PdfError& e)
{
    const char* text = PdfError::ErrorMessage(e.GetError());
    const char* name = PdfError::ErrorName(e.GetError());
    return QStringLiteral("Il file non è un documento PDF leggibile (%1).")
        .arg(QString::fromUtf8(text && *text ? text : (name ? name : "errore PDF")));
}

// Room for the signature: the certificates, the signature value, the
// attributes and, with a time stamp, the token with the server's chain.
size_t ReservedSize(const SigningCredential& cred, bool timestamp)
{
    // The gap is fixed before the signature exists, so this is an estimate that SignPdfFile checks
    // later. A 1500 byte certificate, a 256 byte key size, one 1200 byte chain certificate and a
    // time stamp give 4096 + 1500 + 256 + 1200 + 16384 = 23436 bytes.
    size_t size = 4096 + size_t(CertDer(cred.cert.get()).size()) + size_t(EVP_PKEY_get_size(cred.key.get()));
    for (const auto& c : cred.chain)
        size += size_t(CertDer(c.get()).size());
    if (timestamp)
        size += 16384;
    return size;
}

PdfString Utf8Pdf(const QString& text)
{
    // The cast selects the PdfString constructor that reads UTF-8; a plain char pointer would be
    // read in PDF's own encoding and spoil accented letters.
    const QByteArray utf8 = text.toUtf8();
    return PdfString(reinterpret_cast<const pdf_utf8*>(utf8.constData()));
}

void DrawAppearance(PdfMemDocument& doc, PdfSignatureField& field, const PdfRect& rect, const PadesOptions& options)
{
    // The form has its own origin at 0,0; the place on the page comes from the annotation's
    // rectangle.
    PdfXObject xobj(PdfRect(0, 0, rect.GetWidth(), rect.GetHeight()), &doc);
    PdfPainter painter;
    painter.SetPage(&xobj);
    painter.SetStrokingColor(0.2, 0.2, 0.5);
    painter.SetStrokeWidth(1.0);
    painter.Rectangle(0.5, 0.5, rect.GetWidth() - 1, rect.GetHeight() - 1);
    painter.Stroke();
    PdfFont* font = doc.CreateFont("Helvetica", false, false, false,
                                   PdfEncodingFactory::GlobalWinAnsiEncodingInstance(),
                                   PdfFontCache::eFontCreationFlags_AutoSelectBase14, false);
    // Without a font the field still gets its border, and signing goes on.
    if (font) {
        font->SetFontSize(8.0);
        painter.SetFont(font);
        painter.SetColor(0.0, 0.0, 0.0);
        const QString when = QLocale::c().toString(options.signingTime.toLocalTime(), QStringLiteral("dd/MM/yyyy HH:mm"));
        painter.DrawText(6, rect.GetHeight() - 14, Utf8Pdf(QStringLiteral("Firmato digitalmente da")));
        // The cut to 60 characters touches only the drawing; the signature's Name entry keeps the
        // full name.
        painter.DrawText(6, rect.GetHeight() - 26, Utf8Pdf(options.signerName.left(60)));
        painter.DrawText(6, rect.GetHeight() - 38, Utf8Pdf(QStringLiteral("Data: ") + when));
    }
    painter.FinishPage();
    field.SetAppearanceStream(&xobj);
}

// The errors of a file system that has not the call at all (as opposed to a
// destination that exists or a folder that cannot be written).
bool Unsupported(int error)
{
    // EEXIST and EACCES are left out on purpose: they are real refusals, and trying the next
    // method after them would be wrong.
    return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS || error == EINVAL ||
           error == EXDEV;
}

} // namespace

PlaceCalls& PlaceSystemCalls()
{
    // One table for the whole process, returned by reference, so a replaced call stays in force
    // until it is put back.
    static PlaceCalls calls{
        [](const QByteArray& from, const QByteArray& to) { return ::link(from.constData(), to.constData()); },
        [](const QByteArray& from, const QByteArray& to) {
            return ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
        }};
    return calls;
}

void PlaceWithoutOverwrite(const QString& temp, const QString& destination)
{
    const QString failed = QStringLiteral("Errore durante la creazione del file: '%1'").arg(destination);
    const QByteArray from = QFile::encodeName(temp);
    const QByteArray to = QFile::encodeName(destination);
    PlaceCalls& calls = PlaceSystemCalls();
    // Cleared so that a replaced call failing without setting errno counts as a real failure, not
    // as a leftover "unsupported".
    errno = 0;
    // link fails when the name exists, even as a symbolic link, and the new name shows the
    // complete file at once. Removing the temporary name afterwards leaves the data in place.
    if (calls.link(from, to) == 0) {
        ::unlink(from.constData());
        return;
    }
    if (!Unsupported(errno))
        throw SignError(failed);
    // No hard links here: a rename that refuses an existing destination.
    errno = 0;
    if (calls.renameNoReplace(from, to) == 0)
        return;
    if (!Unsupported(errno))
        throw SignError(failed);
    // Nor that: the destination is made exclusively and filled.
    QFile in(temp);
    if (!in.open(QIODevice::ReadOnly))
        throw SignError(failed);
    // O_EXCL makes the existence check and the creation one step. From here on the destination is
    // this function's own file, which is why only failures below may delete it.
    const int fd = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw SignError(failed);
    bool ok = true;
    char buf[65536];
    for (qint64 got; ok && (got = in.read(buf, sizeof buf)) != 0;) {
        if (got < 0) {
            ok = false;
            break;
        }
        // write may take less than it is given: if 40000 of 65536 bytes go out, the next pass
        // sends the remaining 25536. An interrupted call is repeated from the same offset.
        for (qint64 off = 0; ok && off < got;) {
            const ssize_t w = ::write(fd, buf + off, size_t(got - off));
            if (w < 0 && errno == EINTR)
                continue;
            ok = w > 0;
            off += w > 0 ? w : 0;
        }
    }
    // The call stands before "&& ok" so that fsync and close run even after a failed copy; the
    // other way round the descriptor would leak.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(to.constData());
        throw SignError(failed);
    }
    in.close();
    ::unlink(from.constData());
}

void SignPdfFile(const QString& source, const QString& destination, const SigningCredential& cred,
                 const PadesOptions& options)
{
    if (!QFileInfo::exists(source))
        throw PdfOpenError(QStringLiteral("Il file da firmare '%1' non esiste.").arg(source));
    // exists follows links and is false for a dangling one, hence the second test. This is an
    // early answer for the user; the guarantee against overwriting lies in PlaceWithoutOverwrite.
    if (QFileInfo::exists(destination) || QFileInfo(destination).isSymLink())
        throw PdfOpenError(QStringLiteral("Errore durante la creazione del file: '%1'").arg(destination));
    if (!cred.cert || !cred.key)
        throw SignError(QStringLiteral("Chiave privata del certificato non disponibile."));

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw PdfOpenError(QStringLiteral("Il file da firmare '%1' non esiste.").arg(source));
    const QByteArray original = in.readAll();
    in.close();

    // Declared outside the try block because the comparison and the temporary file need it after
    // the PoDoFo objects are gone.
    PdfRefCountedBuffer buffer;
    size_t written = 0;
    try {
        PdfMemDocument doc;
        try {
            // The last argument loads the document for an incremental update, which WriteUpdate
            // requires. The inner catch turns a failure here into PdfOpenError, which the outer
            // catch for PdfError lets through.
            doc.LoadFromBuffer(original.constData(), long(original.size()), true);
        } catch (const PdfError& e) {
            throw PdfOpenError(PdfErrorText(e));
        }
        if (doc.GetPageCount() < 1)
            throw SignError(QStringLiteral("Il documento PDF non ha pagine."));

        PdfOutputDevice device(&buffer);
        PdfSignOutputDevice signer(&device);
        // Must precede the use of the beacon and WriteUpdate, since it sets how much room is
        // written for the signature.
        signer.SetSignatureSize(ReservedSize(cred, options.tsa.has_value()));

        PdfAcroForm* form = doc.GetAcroForm(true, ePdfAcroFormDefaultAppearance_None);
        // SigFlags is a bit set: 1 says signatures exist, 2 asks that the file only be appended
        // to, together 3.
        form->GetObject()->GetDictionary().AddKey(PdfName("SigFlags"), PdfObject(pdf_int64(3)));
        form->SetNeedAppearances(false);

        PdfPage* page = doc.GetPage(0);
        const PdfRect media = page->GetMediaBox();
        // The arguments are left, bottom, width and height: on a page whose media box starts at
        // 0,0 the field spans 36 to 236 across and 36 to 84 up.
        const PdfRect rect(media.GetLeft() + 36, media.GetBottom() + 36, 200, 48);
        PdfAnnotation* annot = page->CreateAnnotation(ePdfAnnotation_Widget, rect);
        annot->SetFlags(ePdfAnnotationFlags_Print);
        PdfSignatureField field(annot, form, &doc);
        field.SetFieldName(PdfString(QStringLiteral("Firma%1").arg(options.signingTime.toSecsSinceEpoch()).toLatin1().constData()));
        DrawAppearance(doc, field, rect, options);
        field.SetSignatureDate(PdfDate(time_t(options.signingTime.toSecsSinceEpoch())));
        // The beacon is a marker written as the signature's value; the signing device recognises
        // it in the output and so learns where the gap is.
        field.SetSignature(*signer.GetSignatureBeacon());
        PdfObject* sigObj = field.GetSignatureObject();
        if (!sigObj)
            throw SignError(QStringLiteral("Impossibile creare il campo firma."));
        sigObj->GetDictionary().AddKey(PdfName("Filter"), PdfName("Adobe.PPKMS"));
        sigObj->GetDictionary().AddKey(PdfName("SubFilter"), PdfName("ETSI.CAdES.detached"));
        if (!options.signerName.isEmpty())
            sigObj->GetDictionary().AddKey(PdfName("Name"), Utf8Pdf(options.signerName));

        // With true the source document is copied to the device first and the changes follow it,
        // so earlier signatures keep their bytes.
        doc.WriteUpdate(&signer, true);
        if (!signer.HasSignaturePosition())
            throw SignError(QStringLiteral("Impossibile trovare lo spazio della firma nel documento."));
        // The byte range is itself among the signed bytes, so it must get its final values before
        // the reading below. With a gap from 30000 to 40000 in a 50000 byte file, the loop
        // collects 30000 + 10000 bytes.
        signer.AdjustByteRange();
        signer.Seek(0);
        QByteArray signedBytes;
        char chunk[65536];
        size_t n;
        while ((n = signer.ReadForSignature(chunk, sizeof chunk)) > 0)
            signedBytes.append(chunk, qsizetype(n));

        // The BIO only points into signedBytes, which must stay alive and unchanged until the
        // signature is built.
        BioPtr content(BIO_new_mem_buf(signedBytes.constData(), int(signedBytes.size())));
        CmsPtr cms = BuildSignedData(content.get(), cred, true, options.tsa);
        const QByteArray der = CmsToDer(cms.get());
        // The gap cannot grow now: a larger one would shift the bytes already signed.
        if (size_t(der.size()) > signer.GetSignatureSize())
            throw SignError(QStringLiteral("Lo spazio riservato alla firma nel documento non è sufficiente."));
        signer.SetSignature(PdfData(der.constData(), size_t(der.size())));
        signer.Flush();
        written = device.GetLength();
    } catch (const PdfError& e) {
        const char* text = PdfError::ErrorMessage(e.GetError());
        const char* name = PdfError::ErrorName(e.GetError());
        throw SignError(QStringLiteral("Errore durante la scrittura del documento firmato (%1).")
                            .arg(QString::fromUtf8(text && *text ? text : (name ? name : "errore PDF"))));
    }

    // The original bytes must stand unchanged in front of the update.
    if (size_t(original.size()) > written || written > buffer.GetSize() ||
        memcmp(buffer.GetBuffer(), original.constData(), size_t(original.size())) != 0)
        throw SignError(QStringLiteral("Errore durante la scrittura del documento firmato."));

    // The destination's own folder keeps both names on one file system, which link and rename
    // need. The object deletes its file if anything below throws.
    QTemporaryFile temp(QFileInfo(destination).absolutePath() + QStringLiteral("/.qrv-firma-XXXXXX"));
    if (!temp.open())
        throw SignError(QStringLiteral("Errore durante la creazione del file: '%1'").arg(destination));
    const qint64 size = qint64(written);
    // Data is forced to disk before the file gets its final name.
    if (temp.write(buffer.GetBuffer(), size) != size || !temp.flush() || ::fsync(temp.handle()) != 0)
        throw SignError(QStringLiteral("Errore durante la creazione del file: '%1'").arg(destination));
    temp.close();
    PlaceWithoutOverwrite(temp.fileName(), destination);
}

} // namespace qrv::signing
