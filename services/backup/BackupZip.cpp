/*
 * Packs files into one zip through libzip: the loop only registers each file as an entry, and
 * zip_close then reads, compresses and writes them all, calling back with progress. The sources
 * must therefore stay in place until it returns. Each failure before that discards the handle,
 * which drops the registered entries and writes nothing.
 */
#include "services/backup/BackupZip.h"

#include <QFile>
#include <QFileInfo>
#include <zip.h>

namespace qrv::backup {

namespace {

QString zipError(zip_t* za)
{
    return QString::fromUtf8(zip_strerror(za));
}

void onProgress(zip_t*, double fraction, void* state)
{
    const auto* progress = static_cast<const std::function<void(int)>*>(state);
    // A fraction of 0.25 is reported as 25000; an empty callback is skipped.
    if (*progress)
        (*progress)(static_cast<int>(std::clamp(fraction, 0.0, 1.0) * kZipScale));
}

} // namespace

bool ZipFiles(const QStringList& files, const QString& zipFile, const std::function<void(int)>& progress,
              QString* error)
{
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    int code = 0;
    zip_t* za = zip_open(QFile::encodeName(zipFile).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!za) {
        // Without a handle there is nothing to ask for the error, so its text is built from the
        // code.
        zip_error_t ze;
        zip_error_init_with_code(&ze, code);
        const QString why = QString::fromUtf8(zip_error_strerror(&ze));
        zip_error_fini(&ze);
        return fail(why);
    }
    for (const QString& file : files) {
        // Checked here, not only when the archive is written, to name the file.
        if (!QFileInfo(file).isFile()) {
            zip_discard(za);
            return fail(QStringLiteral("%1: file mancante").arg(file));
        }
        zip_source_t* src = zip_source_file(za, QFile::encodeName(file).constData(), 0, -1);
        if (!src) {
            const QString why = zipError(za);
            zip_discard(za);
            return fail(QStringLiteral("%1: %2").arg(file, why));
        }
        const QByteArray name = QFileInfo(file).fileName().toUtf8();
        // On success the archive owns the source; on failure it is still ours to free. Entries
        // carry the bare file name, so a second file of the same name replaces the first.
        const zip_int64_t index = zip_file_add(za, name.constData(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(src);
            const QString why = zipError(za);
            zip_discard(za);
            return fail(QStringLiteral("%1: %2").arg(file, why));
        }
        if (zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9) < 0) {
            const QString why = zipError(za);
            zip_discard(za);
            return fail(why);
        }
    }
    // The callback's state is a non-const pointer, hence this copy, which must outlive zip_close.
    std::function<void(int)> report = progress;
    zip_register_progress_callback_with_state(za, 0.001, onProgress, nullptr, &report);
    // The archive is written to a temporary file beside it and renamed at the end.
    if (zip_close(za) < 0) {
        // A failed close leaves the handle open, so the message is read before discarding it.
        const QString why = zipError(za);
        zip_discard(za);
        return fail(why);
    }
    if (progress)
        progress(kZipScale);
    return true;
}

} // namespace qrv::backup
