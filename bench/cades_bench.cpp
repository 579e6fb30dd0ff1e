// CAdES signing of a 10 MB file in process beside "openssl cms -sign" with
// the same key and file, in one run, the sides alternating run by run;
// prints the times and the per-pair ratios.

#include "bench/BenchSupport.h"
#include "signing/Cades.h"
#include "signing/CryptoUtil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>

using namespace qrv::signing;

namespace {

// Replaces what the file held. The data is flushed and the file closed when f goes out of scope,
// so a reader started after the call finds it complete.
void Write(const QString& path, const QByteArray& data)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const int runs = 5;

    PKeyPtr key(EVP_RSA_gen(2048));
    X509Ptr cert(X509_new());
    // The version field counts from zero, so 2 means X.509 version 3.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // The offsets are seconds from now: valid since an hour ago and for one more day, so every run
    // falls inside the period.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("BENCH"), -1, -1, 0);
    // Subject and issuer are the same name and the key signs its own certificate, so it is
    // self-signed. The signature covers the fields set above and must therefore come last.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
    X509_sign(cert.get(), key.get(), EVP_sha256());

    const QString certFile = dir.filePath("cert.pem"), keyFile = dir.filePath("key.pem");
    {
        // The inner block ends the life of both BIOs, which writes out and closes the PEM files
        // before the openssl process reads them.
        BioPtr b(BIO_new_file(certFile.toLocal8Bit().constData(), "w"));
        PEM_write_bio_X509(b.get(), cert.get());
        BioPtr k(BIO_new_file(keyFile.toLocal8Bit().constData(), "w"));
        // No cipher is given, so the key is stored unencrypted and openssl asks for no passphrase.
        PEM_write_bio_PrivateKey(k.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    }
    QByteArray data(10 * 1024 * 1024, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(data.data()), int(data.size()));
    const QString src = dir.filePath("contratto.bin");
    Write(src, data);

    SigningCredential cred;
    cred.cert = CopyCert(cert.get());
    // key and cred.key each release one reference when they are destroyed. The extra reference
    // taken here keeps the second release from freeing the key twice.
    EVP_PKEY_up_ref(key.get());
    cred.key.reset(key.get());

    // The three alternate run by run; the ratios are taken per pair of runs.
    const auto times = qrv::bench::alternateMs(
        runs, {[&] { WriteCAdESEnvelope(src, dir.filePath("ours.p7m"), cred, std::nullopt); },
               // The same signature kept in memory: what the file's flush to disk costs.
               [&] {
                   // Opened again for each run, so that reading starts at the beginning of the
                   // file.
                   BioPtr in(BIO_new_file(src.toLocal8Bit().constData(), "rb"));
                   CmsPtr cms = BuildSignedData(in.get(), cred, false, std::nullopt);
                   (void)CmsToDer(cms.get());
               },
               [&] {
                   QProcess p;
                   // The whole life of the process is timed, including its start and the loading
                   // of certificate and key. The option -nodetach puts the content inside the
                   // signature, and -binary keeps its bytes unchanged.
                   p.start("openssl", {"cms", "-sign", "-binary", "-nodetach", "-md", "sha256", "-nosmimecap",
                                       "-cades", "-signer", certFile, "-inkey", keyFile, "-in", src, "-outform",
                                       "DER", "-out", dir.filePath("tool.p7m")});
                   // Waits without a time limit, since the default limit of 30 seconds could end
                   // the measurement early.
                   p.waitForFinished(-1);
                   if (p.exitCode() != 0)
                       std::fprintf(stderr, "openssl: %s\n", p.readAllStandardError().constData());
               }});
    using qrv::bench::fixed;
    using qrv::bench::median;
    // The tool is the divisor in both ratios: 50 ms in process against 100 ms for openssl prints
    // as 0.50x, so a value below 1 means the program is faster.
    std::printf("CAdES 10 MB, medians of %d alternating runs: in process %s ms (written and synced to disk), "
                "%s ms (in memory), openssl cms -sign %s ms; per-pair ratio %s (file), %s (memory)\n",
                runs, qPrintable(fixed(median(times[0]), 1)), qPrintable(fixed(median(times[1]), 1)),
                qPrintable(fixed(median(times[2]), 1)),
                qPrintable(qrv::bench::spreadText(qrv::bench::ratios(times[0], times[2]))),
                qPrintable(qrv::bench::spreadText(qrv::bench::ratios(times[1], times[2]))));
    return 0;
}
