// CAdES envelopes and PAdES signatures made with a PKCS#12 key and with a
// SoftHSM2 token, checked by OpenSSL's and Poppler's own tools; time stamps
// from a local RFC 3161 server.

#include "SigningFixtures.h"
#include "support/QtApp.h"

#include "signing/Cades.h"
#include "signing/CertValidator.h"
#include "signing/HttpsClient.h"
#include "signing/Pades.h"
#include "signing/SigningKeys.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPainter>
#include <QPdfWriter>
#include <gtest/gtest.h>

using namespace qrv::signing;
using namespace sigtest;

namespace {

// The folder is declared before the Pki that writes into it. SetDefaultCaFile makes the test
// authority the default for the code under test, so a test that relies on it must call env()
// first.
struct Env {
    QTemporaryDir dir;
    std::unique_ptr<Pki> pki;
    Env()
    {
        pki = std::make_unique<Pki>(dir.path());
        SetDefaultCaFile(pki->caFile);
    }
};

// Built at the first call and kept until the program ends. The tests share its folder, so each
// needs file names of its own.
Env& env()
{
    static Env e;
    return e;
}

// The OIDs of the signed attributes of the only signer.
std::vector<int> SignedAttrNids(const QByteArray& der)
{
    // An envelope that cannot be parsed, or that does not have exactly one signer, gives an empty
    // list, which then fails the comparison with the expected attributes.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, der.size()));
    std::vector<int> out;
    if (!cms)
        return out;
    STACK_OF(CMS_SignerInfo)* sis = CMS_get0_SignerInfos(cms.get());
    if (sk_CMS_SignerInfo_num(sis) != 1)
        return out;
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(sis, 0);
    for (int i = 0; i < CMS_signed_get_attr_count(si); ++i)
        out.push_back(OBJ_obj2nid(X509_ATTRIBUTE_get0_object(CMS_signed_get_attr(si, i))));
    // The order inside the envelope follows the encoding, so both sides of the comparison are
    // sorted. An attribute unknown to OpenSSL appears as NID 0 and still makes the lists differ.
    std::sort(out.begin(), out.end());
    return out;
}

bool HasTimeStamp(const QByteArray& der)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, der.size()));
    if (!cms)
        return false;
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    // The search from -1 starts at the first attribute and returns an index, negative when there
    // is none. This tells that a token is present, not that it is right.
    return CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1) >= 0;
}

int OpensslVerify(const QString& p7m, const QString& caFile, QByteArray* content)
{
    const QString out = p7m + ".out";
    QByteArray log;
    // -binary keeps the content free of line-ending conversion, and -purpose any drops the demand
    // for an e-mail certificate. The check is independent of the code under test.
    const int rc = RunTool("openssl", {"cms", "-verify", "-binary", "-inform", "DER", "-in", p7m, "-CAfile", caFile,
                                   "-purpose", "any", "-out", out},
                       &log);
    if (content)
        *content = ReadFile(out);
    // Adds the tool's output to the test report and carries on, so the caller still gets the exit
    // code.
    if (rc != 0)
        ADD_FAILURE() << log.constData();
    return rc;
}

// Random content is very likely to hold zeros and line endings, which any text handling on the way
// would damage.
QByteArray RandomBytes(int n)
{
    QByteArray b(n, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), n);
    return b;
}

// The account is passed separately from the server's own, so a test can send a wrong password.
TimeStampServer TsaFor(const TsaServer& s, const QString& user, const QString& password)
{
    TimeStampServer t;
    t.url = s.http->url();
    t.user = user;
    t.password = password;
    return t;
}

QString MakePdf(const QString& path)
{
    // Qt needs an application object before it can draw text.
    qrv::test::ensureApp();
    QPdfWriter w(path);
    QPainter p(&w);
    p.drawText(200, 400, QStringLiteral("Contratto di prova"));
    // Ending the painter completes the PDF, so the file is whole when the path is returned.
    p.end();
    return path;
}

} // namespace

// Signs one file twice and expects the same signed attributes both times, since the time stamp is
// an unsigned attribute added beside them.
TEST(Cades, EnvelopeWithAndWithoutTimeStampVerifies)
{
    Env& e = env();
    const QString src = e.dir.filePath("contratto.pdf");
    const QByteArray content = RandomBytes(100000);
    WriteFile(src, content);
    TsaServer tsa(*e.pki, "utente", "segreta");
    const SigningCredential cred = e.pki->Credential();
    // The four signed attributes expected, sorted by NID in the same way as SignedAttrNids sorts
    // its result.
    const std::vector<int> four = [] {
        std::vector<int> v{NID_pkcs9_contentType, NID_pkcs9_messageDigest, NID_pkcs9_signingTime,
                           NID_id_smime_aa_signingCertificateV2};
        std::sort(v.begin(), v.end());
        return v;
    }();

    for (bool withTs : {false, true}) {
        SCOPED_TRACE(withTs ? "with time stamp" : "without time stamp");
        const QString dst = e.dir.filePath(withTs ? "t.p7m" : "b.p7m");
        std::optional<TimeStampServer> ts;
        if (withTs)
            ts = TsaFor(tsa, "utente", "segreta");
        ASSERT_NO_THROW(WriteCAdESEnvelope(src, dst, cred, ts));
        QByteArray back;
        EXPECT_EQ(OpensslVerify(dst, e.pki->caFile, &back), 0);
        // The content that openssl extracts must be the source byte for byte.
        EXPECT_EQ(back, content);
        const QByteArray der = ReadFile(dst);
        EXPECT_EQ(SignedAttrNids(der), four);
        EXPECT_EQ(HasTimeStamp(der), withTs);
        // Keeps the group and other bits alone and expects none of them, whatever the owner's bits
        // are.
        EXPECT_EQ(QFile::permissions(dst) & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                                             QFileDevice::WriteOther),
                  QFileDevice::Permissions())
            << "a signed contract is its owner's only";
    }
    // The time stamp went over TLS with the account.
    ASSERT_EQ(tsa.http->requests().size(), 1u);
    // The count of one above shows that the run without a time stamp did not contact the server,
    // and makes index 0 valid here.
    EXPECT_EQ(tsa.http->requests()[0].header("Content-Type"), "application/timestamp-query");
}

TEST(Cades, TimeStampTokenCoversTheSignatureValue)
{
    Env& e = env();
    const QString src = e.dir.filePath("ts-src.bin");
    WriteFile(src, RandomBytes(1000));
    TsaServer tsa(*e.pki, "u", "p");
    const QString dst = e.dir.filePath("ts-check.p7m");
    ASSERT_NO_THROW(WriteCAdESEnvelope(src, dst, e.pki->Credential(), TsaFor(tsa, "u", "p")));
    // Pull out the token and the signature value; the token's imprint is the
    // SHA-256 of the signature value, checked by "openssl ts -verify".
    const QByteArray der = ReadFile(dst);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, der.size()));
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    const ASN1_OCTET_STRING* sig = CMS_SignerInfo_get0_signature(si);
    X509_ATTRIBUTE* attr = CMS_unsigned_get_attr(si, CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1));
    // An attribute holds a set of values and 0 is the first. For a SEQUENCE, OpenSSL keeps the
    // whole encoding, header included, so the bytes can be written out as a token file.
    ASN1_TYPE* t = X509_ATTRIBUTE_get0_type(attr, 0);
    ASSERT_EQ(t->type, V_ASN1_SEQUENCE);
    WriteFile(e.dir.filePath("token.der"), QByteArray(reinterpret_cast<const char*>(t->value.sequence->data),
                                                        t->value.sequence->length));
    // These are the bare signature octets, without the OCTET STRING header, because the imprint is
    // taken over the value itself.
    WriteFile(e.dir.filePath("sigvalue.bin"),
              QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(sig)), ASN1_STRING_length(sig)));
    QByteArray log;
    // With -data openssl hashes the file and compares the result with the imprint; -token_in says
    // that the input is a bare token and not a full response.
    EXPECT_EQ(RunTool("openssl", {"ts", "-verify", "-data", e.dir.filePath("sigvalue.bin"), "-in", e.dir.filePath("token.der"),
                              "-token_in", "-CAfile", e.pki->caFile},
                  &log),
              0)
        << log.constData();
}

TEST(Cades, TimeStampFailuresKeepTheOldDestination)
{
    Env& e = env();
    const QString src = e.dir.filePath("fail-src.bin");
    WriteFile(src, RandomBytes(5000));
    const QString dst = e.dir.filePath("fail.p7m");
    // A known text at the destination shows whether a failed attempt touched it.
    WriteFile(dst, "OLD ENVELOPE");
    TsaServer tsa(*e.pki, "utente", "segreta");

    struct Case {
        TsaMode mode;
        QString user, password;
        QString message;
    };
    // The first three cases reach the time-stamp reply and fail on what it says; state 2 is the
    // rejection status set by TsaRespond. In the last one the server is in good order and refuses
    // the password with HTTP 401.
    const Case cases[] = {
        {TsaMode::WrongImprint, "utente", "segreta", QString::fromUtf8(kTsaBadImprint)},
        {TsaMode::WrongNonce, "utente", "segreta", QString::fromUtf8(kTsaBadNonce)},
        {TsaMode::Reject, "utente", "segreta", "Il server di marcatura temporale ha rifiutato la richiesta (stato 2)."},
        {TsaMode::Good, "utente", "sbagliata",
         "Il server di marcatura temporale ha rifiutato l'account (HTTP 401)."},
    };
    for (const Case& c : cases) {
        // The server reads the mode at each request, so one server is enough for all the cases.
        tsa.mode = c.mode;
        try {
            WriteCAdESEnvelope(src, dst, e.pki->Credential(), TsaFor(tsa, c.user, c.password));
            // Reached when no exception came, which is itself the failure.
            ADD_FAILURE() << "no error for " << c.message.toStdString();
        } catch (const SignError& err) {
            EXPECT_EQ(err.text(), c.message);
        }
        EXPECT_EQ(ReadFile(dst), "OLD ENVELOPE");
    }
    // No temporary file is left beside the destination.
    EXPECT_EQ(QDir(e.dir.path()).entryList({"fail.p7m*"}, QDir::Files | QDir::Hidden).size(), 1);
}

TEST(Cades, AccountIsNeverSentOverPlainHttp)
{
    Env& e = env();
    TsaServer tsa(*e.pki, "utente", "segreta", /*tls=*/false);
    const QString src = e.dir.filePath("plain-src.bin");
    WriteFile(src, "abc");
    try {
        // An account together with an http address is what has to be refused here.
        WriteCAdESEnvelope(src, e.dir.filePath("plain.p7m"), e.pki->Credential(), TsaFor(tsa, "utente", "segreta"));
        ADD_FAILURE() << "signed over plain http with an account";
    } catch (const SignError& err) {
        EXPECT_TRUE(err.text().contains("non cifrata")) << err.text().toStdString();
    }
    // No request at all shows that the refusal came before anything was sent, and not after a
    // reply.
    EXPECT_TRUE(tsa.http->requests().empty());
    EXPECT_FALSE(QFile::exists(e.dir.filePath("plain.p7m")));
}

TEST(Cades, EnvelopeWithSoftHsmKey)
{
    Env& e = env();
    QTemporaryDir hsmDir;
    SoftHsmToken token(hsmDir.path(), *e.pki);
    ASSERT_TRUE(token.error.isEmpty()) << token.error.toStdString();
    // Follows the SoftHsmToken, whose constructor sets the SOFTHSM2_CONF that the library reads
    // when it is initialised.
    auto module = Pkcs11Registry::Acquire(token.module);
    ASSERT_TRUE(module);
    std::vector<SlotInfo> slotInfos = module->slotList();
    auto it = std::find_if(slotInfos.begin(), slotInfos.end(), [](const SlotInfo& s) { return s.tokenPresent; });
    // ASSERT, since the iterator is dereferenced from the next line on.
    ASSERT_NE(it, slotInfos.end());
    ASSERT_TRUE(module->openSession(it->id, nullptr));

    unsigned long ckr = 0;
    // The wrong PIN goes first, to show that it is told apart from other errors and does not
    // prevent the correct login after it. 0xA0 is CKR_PIN_INCORRECT in PKCS#11.
    EXPECT_EQ(module->login(it->id, "9999", &ckr), PinResult::WrongPin);
    EXPECT_EQ(ckr, 0xA0u);
    ASSERT_EQ(module->login(it->id, "1234"), PinResult::Ok);
    std::vector<SigningCredential> creds = module->signingCertificates(it->id);
    // The authority's certificate has no key on the token: only the signer is listed.
    ASSERT_EQ(creds.size(), 1u);
    EXPECT_EQ(creds[0].name, "MARIO ROSSI");
    // The one entry is the authority's certificate, stored on the token under its own id.
    ASSERT_EQ(creds[0].chain.size(), 1u);

    TsaServer tsa(*e.pki, "u", "p");
    const QString src = e.dir.filePath("hsm-src.bin");
    WriteFile(src, RandomBytes(20000));
    // Both envelopes are signed with one login, so the key must stay usable after the first
    // signature.
    for (bool withTs : {false, true}) {
        const QString dst = e.dir.filePath(withTs ? "hsm-t.p7m" : "hsm.p7m");
        std::optional<TimeStampServer> ts;
        if (withTs)
            ts = TsaFor(tsa, "u", "p");
        ASSERT_NO_THROW(WriteCAdESEnvelope(src, dst, creds[0], ts));
        EXPECT_EQ(OpensslVerify(dst, e.pki->caFile, nullptr), 0);
        EXPECT_EQ(HasTimeStamp(ReadFile(dst)), withTs);
    }
    // The credentials stand for a key on the token, so they are released before the logout that
    // ends access to it.
    creds.clear();
    module->logout(it->id);
}

TEST(Pades, SignedCopyIsValidForPdfsigAndKeepsTheOriginalBytes)
{
    Env& e = env();
    const QString src = MakePdf(e.dir.filePath("atto.pdf"));
    const QByteArray original = ReadFile(src);
    ASSERT_FALSE(original.isEmpty());
    TsaServer tsa(*e.pki, "u", "p");
    for (bool withTs : {false, true}) {
        SCOPED_TRACE(withTs ? "with time stamp" : "without");
        const QString dst = e.dir.filePath(withTs ? "atto.t.firmato.pdf" : "atto.firmato.pdf");
        PadesOptions o;
        o.signerName = "MARIO ROSSI";
        if (withTs)
            o.tsa = TsaFor(tsa, "u", "p");
        ASSERT_NO_THROW(SignPdfFile(src, dst, e.pki->Credential(), o));
        const QByteArray signedPdf = ReadFile(dst);
        // A signature is added to a PDF by appending, so the signed copy must begin with the
        // original bytes; a file written anew would fail here.
        EXPECT_TRUE(signedPdf.startsWith(original));
        EXPECT_TRUE(signedPdf.contains("/ETSI.CAdES.detached"));
        EXPECT_TRUE(signedPdf.contains("/Adobe.PPKMS"));
        QByteArray log;
        // With -nocert pdfsig leaves out the validation of the certificate, whose test authority
        // is not in its store, and still checks the signature itself.
        const int rc = RunTool("pdfsig", {"-nocert", dst}, &log);
        EXPECT_EQ(rc, 0) << log.constData();
        EXPECT_TRUE(log.contains("Signature Validation: Signature is Valid.")) << log.constData();
        EXPECT_TRUE(log.contains("ETSI.CAdES.detached")) << log.constData();
        EXPECT_TRUE(log.contains("Signer Certificate Common Name: MARIO ROSSI")) << log.constData();
    }
}

TEST(Pades, FailuresLeaveNoFileBehind)
{
    Env& e = env();
    const QString src = MakePdf(e.dir.filePath("atto2.pdf"));
    TsaServer tsa(*e.pki, "u", "p");
    tsa.mode = TsaMode::WrongNonce;
    PadesOptions o;
    o.tsa = TsaFor(tsa, "u", "p");

    // Time stamp refused while saving: nothing at the destination.
    const QString dst = e.dir.filePath("atto2.firmato.pdf");
    try {
        SignPdfFile(src, dst, e.pki->Credential(), o);
        ADD_FAILURE() << "signed with a wrong nonce";
    } catch (const PdfOpenError&) {
        // This handler stands before the one for SignError so that the two kinds are told apart
        // even if one type derives from the other.
        ADD_FAILURE() << "wrong kind of error";
    } catch (const SignError& err) {
        EXPECT_EQ(err.text(), QString::fromUtf8(kTsaBadNonce));
    }
    EXPECT_FALSE(QFile::exists(dst));
    // The temporary names begin with a dot, so without Hidden the list would be empty in any case.
    EXPECT_TRUE(QDir(e.dir.path()).entryList({".qrv-firma-*"}, QDir::Files | QDir::Hidden).isEmpty());

    // So a second attempt is not blocked by an unsigned copy.
    tsa.mode = TsaMode::Good;
    // The same server now answers correctly. Success also shows that the failed attempt left the
    // destination free, because an existing file would be refused.
    EXPECT_NO_THROW(SignPdfFile(src, dst, e.pki->Credential(), o));

    // An existing destination is never overwritten; a missing source and a
    // file that is not a PDF give their messages.
    struct Case {
        QString source, dest, message;
    };
    const QString notPdf = e.dir.filePath("nota.pdf");
    WriteFile(notPdf, "questo non è un pdf");
    // Here the source is good and the destination is the file just signed; in the second case the
    // source is missing.
    const Case cases[] = {
        {src, dst, QString("Errore durante la creazione del file: '%1'").arg(dst)},
        {e.dir.filePath("manca.pdf"), e.dir.filePath("manca.firmato.pdf"),
         QString("Il file da firmare '%1' non esiste.").arg(e.dir.filePath("manca.pdf"))},
    };
    // Read after the successful signature, so it holds the signed copy that the refused attempts
    // must leave alone.
    const QByteArray before = ReadFile(dst);
    for (const Case& c : cases) {
        try {
            SignPdfFile(c.source, c.dest, e.pki->Credential(), PadesOptions{});
            ADD_FAILURE() << c.message.toStdString();
        } catch (const PdfOpenError& err) {
            EXPECT_EQ(err.text(), c.message);
        }
    }
    EXPECT_EQ(ReadFile(dst), before);
    // Checks the kind of error alone; the next line checks that nothing was created.
    EXPECT_THROW(SignPdfFile(notPdf, e.dir.filePath("nota.firmato.pdf"), e.pki->Credential(), PadesOptions{}),
                 PdfOpenError);
    EXPECT_FALSE(QFile::exists(e.dir.filePath("nota.firmato.pdf")));
}

TEST(Validator, TextsAndLog)
{
    struct V {
        int v;
        const char* text;
    };
    // Values outside the known range, on either side, must give "Unknown".
    for (const V& c : {V{0, "OK"}, V{1, "Self-signed"}, V{2, "Invalid"}, V{3, "Storage error"},
                       V{4, "Chain unvalidated"}, V{5, "Unknown"}, V{-1, "Unknown"}})
        EXPECT_EQ(ValidityToText(c.v), c.text);
    struct R {
        unsigned flags;
        const char* text;
    };
    // The flags are bits and the texts follow bit order: 0x002 | 0x008 gives the second and fourth
    // names, and 0xFFF sets twelve bits and lists twelve names.
    for (const R& c : {R{0, ""}, R{0x002 | 0x008, "Revoked, Expired"}, R{0x001, "Bad data"},
                       R{0xFFF, "Bad data, Revoked, Not yet valid, Expired, Invalid signature, Unknown CA, "
                                "CA Unauthorized, CRL not verified, OCSP not verified, Identity mismatch, "
                                "No key usage, Blocked"}})
        EXPECT_EQ(ReasonsToText(c.flags), c.text);

    Env& e = env();
    QStringList log;
    // The call passes no further certificates, yet the log expects the authority to be validated
    // too: it is known through the default CA file that env() has set.
    const ValidationResult ok = ValidateSigner(e.pki->user.get(), {}, log, true);
    EXPECT_EQ(ok.validity, kValidityOK);
    // One line of preparation, two for the signer and three for the authority. ASSERT, since the
    // lines are then read by index up to 5.
    ASSERT_EQ(log.size(), 6);
    EXPECT_TRUE(log[0].startsWith("Certificate validator prepared for validation of "));
    EXPECT_EQ(log[1], "Validating certificate: MARIO ROSSI");
    EXPECT_EQ(log[2], "Validation done for MARIO ROSSI: validity: OK, reason: ");
    EXPECT_EQ(log[3], "Validating certificate: QRV Test CA");
    EXPECT_TRUE(log[5].endsWith(", validity: OK, reason: "));

    // An expired certificate of an unknown authority.
    PKeyPtr k = MakeKey(1024);
    // Valid from ten days ago until yesterday, and self-signed, as no issuer is passed below.
    CertProfile old{"SCADUTO", "", -10L * 86400, -86400};
    X509Ptr expired = MakeCert(k.get(), old, nullptr, nullptr);
    log.clear();
    const ValidationResult bad = ValidateSigner(expired.get(), {}, log, true);
    EXPECT_EQ(bad.validity, kValidityInvalid);
    EXPECT_TRUE(bad.reasons & kReasonExpired);
    // Reasons are listed in bit order, so "Expired" right after "reason: " also shows that no
    // lower bit, such as revoked or not yet valid, is set.
    EXPECT_TRUE(log.last().contains("validity: Invalid, reason: Expired")) << log.last().toStdString();
    EXPECT_TRUE(CertificatePeriodError(expired.get(), QDateTime::currentDateTimeUtc()).startsWith("Il certificato di firma è scaduto il "));
    // Starts tomorrow, so the period check has to choose its other message.
    CertProfile future{"FUTURO", "", 86400, 10L * 86400};
    X509Ptr later = MakeCert(k.get(), future);
    EXPECT_TRUE(CertificatePeriodError(later.get(), QDateTime::currentDateTimeUtc()).startsWith("Il certificato di firma non è ancora valido"));
    // An empty text means that the moment lies within the period.
    EXPECT_TRUE(CertificatePeriodError(e.pki->user.get(), QDateTime::currentDateTimeUtc()).isEmpty());
}

// A file system without hard links (vfat, exFAT, some shares) refuses link()
// with EPERM: the signed copy still takes its place, never over a file.
TEST(Pades, PlacedWithoutHardLinksAndNeverOverAFile)
{
    Env& e = env();
    // A reference to the live table: what is assigned through it replaces the system calls used
    // for placing files.
    PlaceCalls& calls = PlaceSystemCalls();
    // A copy of the real calls, used to undo a replacement between cases and at the end.
    const PlaceCalls real = calls;
    // Makes a call that fails in the way of a system call, with -1 and the given errno, and does
    // not touch the files.
    const auto refuse = [](int error) {
        return [error](const QByteArray&, const QByteArray&) {
            errno = error;
            return -1;
        };
    };
    // The cases walk down three ways of placing a file: link, then a rename that refuses to
    // replace, then an exclusive create. EPERM and EOPNOTSUPP from link lead on to the rename, and
    // EINVAL and ENOSYS from the rename lead on to the create. EACCES from link ends the attempt,
    // as does a destination that exists, whichever way is in use.
    struct Case {
        const char* what;
        int linkError;    // 0: the real link()
        int renameError;  // 0: the real renameat2()
        bool destinationExists;
        bool placed;
    } cases[] = {
        {"hard links", 0, 0, false, true},
        {"no hard links: a rename that refuses to replace", EPERM, 0, false, true},
        {"no hard links, no such rename: an exclusive create", EPERM, EINVAL, false, true},
        {"not supported at all: an exclusive create", EOPNOTSUPP, ENOSYS, false, true},
        {"hard links, destination there", 0, 0, true, false},
        {"no hard links, destination there", EPERM, 0, true, false},
        {"exclusive create, destination there", EPERM, EINVAL, true, false},
        {"a folder that cannot be written: no second way", EACCES, 0, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString temp = e.dir.filePath(QStringLiteral(".qrv-firma-prova%1").arg(n));
        // Both names carry the same number, raised here, so no case meets the files of another.
        const QString dest = e.dir.filePath(QStringLiteral("posto%1.firmato.pdf").arg(n++));
        WriteFile(temp, "%PDF firmato");
        if (c.destinationExists)
            WriteFile(dest, "ALTRO FILE");
        // Set afresh in each case, with the real call for 0, so that a refusal from the case
        // before does not stay in force.
        calls.link = c.linkError ? PlaceCalls::Call(refuse(c.linkError)) : real.link;
        calls.renameNoReplace = c.renameError ? PlaceCalls::Call(refuse(c.renameError)) : real.renameNoReplace;
        try {
            PlaceWithoutOverwrite(temp, dest);
            EXPECT_TRUE(c.placed) << "placed although it should not";
        } catch (const SignError& err) {
            EXPECT_FALSE(c.placed) << err.text().toStdString();
            EXPECT_EQ(err.text(), QStringLiteral("Errore durante la creazione del file: '%1'").arg(dest));
        }
        // The third value is for a destination that should not exist, which ReadFile gives as
        // empty.
        EXPECT_EQ(ReadFile(dest), c.placed ? "%PDF firmato" : c.destinationExists ? "ALTRO FILE" : "")
            << "the destination holds the signed file, or what it held";
        // An empty file would pass the comparison above, so its absence is checked on its own; a
        // failed exclusive create could leave one.
        if (!c.destinationExists && !c.placed) {
            EXPECT_FALSE(QFile::exists(dest));
        }
        EXPECT_EQ(QFile::exists(temp), !c.placed) << "the temporary name goes once placed";
        // A refused case leaves its temporary file, which would otherwise spoil the search for
        // leftovers at the end of the test.
        QFile::remove(temp);
    }

    // The whole signature on such a file system.
    calls.link = refuse(EPERM);
    const QString src = MakePdf(e.dir.filePath("chiavetta.pdf"));
    const QString dst = e.dir.filePath("chiavetta.firmato.pdf");
    // At this point link refuses with EPERM and the rename is the real call, set by the last case,
    // so the signature takes the second way.
    EXPECT_NO_THROW(SignPdfFile(src, dst, e.pki->Credential(), PadesOptions{}));
    // The table serves the whole process, and later tests would otherwise sign with a link that
    // refuses.
    calls = real;
    EXPECT_TRUE(ReadFile(dst).startsWith(ReadFile(src)));
    // Reading by group and others must stay barred on this way of placing the file too.
    EXPECT_EQ(QFile::permissions(dst) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    QByteArray log;
    EXPECT_EQ(RunTool("pdfsig", {"-nocert", dst}, &log), 0) << log.constData();
    EXPECT_TRUE(QDir(e.dir.path()).entryList({".qrv-firma-*"}, QDir::Files | QDir::Hidden).isEmpty());
}
