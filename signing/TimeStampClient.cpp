/*
 * Obtains an RFC 3161 time stamp for a block of data and returns the token as DER-encoded PKCS#7.
 * RequestTimeStamp hashes the data with SHA-256, draws a random nonce, posts the query over HTTP
 * and passes the reply body to CheckTimeStampReply with the same digest and nonce. That second
 * step ties the reply to this request, so both values must stay unchanged between the two calls.
 * Failures they detect are thrown as SignError, with a message meant for the user.
 */
#include "signing/TimeStampClient.h"

#include "signing/CryptoUtil.h"

#include <openssl/bn.h>
#include <openssl/rand.h>
#include <openssl/ts.h>

namespace qrv::signing {

namespace {

// These deleters let unique_ptr release the OpenSSL objects on the paths that throw as well.
struct TsReqFree { void operator()(TS_REQ* p) const { TS_REQ_free(p); } };
struct TsRespFree { void operator()(TS_RESP* p) const { TS_RESP_free(p); } };

QByteArray Sha256(const QByteArray& data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.constData(), size_t(data.size()), md, &len, EVP_sha256(), nullptr);
    return QByteArray(reinterpret_cast<const char*>(md), int(len));
}

// Gives the magnitude as big-endian bytes without leading zeros, so 0x001C05 comes back as the two
// bytes 1C 05. A null pointer gives an empty array, which is how a reply without a nonce fails the
// comparison with the eight bytes sent.
QByteArray IntegerBytes(const ASN1_INTEGER* i)
{
    if (!i)
        return {};
    BIGNUM* bn = ASN1_INTEGER_to_BN(i, nullptr);
    QByteArray out(BN_num_bytes(bn), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
    BN_free(bn);
    return out;
}

// Joins the server's optional explanations with spaces; the list is null when the reply carries
// none, and the result is then empty.
QString StatusText(const TS_STATUS_INFO* info)
{
    QString text;
    const STACK_OF(ASN1_UTF8STRING)* texts = TS_STATUS_INFO_get0_text(info);
    for (int i = 0; texts && i < sk_ASN1_UTF8STRING_num(texts); ++i) {
        const ASN1_UTF8STRING* s = sk_ASN1_UTF8STRING_value(texts, i);
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        text += QString::fromUtf8(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
    }
    return text;
}

} // namespace

QByteArray CheckTimeStampReply(const QByteArray& reply, const QByteArray& digest, const QByteArray& nonce)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(reply.constData());
    std::unique_ptr<TS_RESP, TsRespFree> resp(d2i_TS_RESP(nullptr, &p, reply.size()));
    if (!resp) {
        OpenSslErrorText();
        throw SignError(QString::fromUtf8(kTsaBadReply));
    }
    TS_STATUS_INFO* info = TS_RESP_get_status_info(resp.get());
    const long status = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(info));
    // Status 0 means granted and 1 granted with modifications; both carry a token. Any other value
    // ends here, for example as " (stato 2: text)." after the rejection message.
    if (status != 0 && status != 1) {
        QString msg = QString::fromUtf8(kTsaRejected) + QStringLiteral(" (stato %1").arg(status);
        const QString text = StatusText(info);
        if (!text.isEmpty())
            msg += QStringLiteral(": ") + text;
        throw SignError(msg + QStringLiteral(")."));
    }
    // Both pointers still belong to resp, so they must not be freed here or used after it goes.
    PKCS7* token = TS_RESP_get_token(resp.get());
    TS_TST_INFO* tst = TS_RESP_get_tst_info(resp.get());
    if (!token || !tst)
        throw SignError(QString::fromUtf8(kTsaBadReply));
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(tst);
    const X509_ALGOR* alg = TS_MSG_IMPRINT_get_algo(imprint);
    const ASN1_STRING* md = TS_MSG_IMPRINT_get_msg(imprint);
    const QByteArray got(reinterpret_cast<const char*>(ASN1_STRING_get0_data(md)), ASN1_STRING_length(md));
    // The algorithm is compared as well as the bytes, since a digest only identifies the data
    // together with its hash function.
    if (OBJ_obj2nid(alg->algorithm) != NID_sha256 || got != digest)
        throw SignError(QString::fromUtf8(kTsaBadImprint));
    if (IntegerBytes(TS_TST_INFO_get_nonce(tst)) != nonce)
        throw SignError(QString::fromUtf8(kTsaBadNonce));
    unsigned char* der = nullptr;
    // With a null der, OpenSSL allocates the buffer itself, hence the copy into out followed by
    // OPENSSL_free.
    const int len = i2d_PKCS7(token, &der);
    if (len <= 0)
        throw SignError(QString::fromUtf8(kTsaBadReply));
    QByteArray out(reinterpret_cast<const char*>(der), len);
    OPENSSL_free(der);
    return out;
}

QByteArray RequestTimeStamp(const TimeStampServer& server, const QByteArray& data)
{
    const QByteArray digest = Sha256(data);

    // Nonce: 64 random bits, kept positive and without leading zero byte.
    QByteArray nonce(8, '\0');
    // Masking turns a first byte of 0x9C into 0x1C, while 0x80 becomes 0 and forces a new draw. A
    // leading zero would be lost in the ASN.1 integer, and IntegerBytes would then return fewer
    // than eight bytes and the nonce check would fail.
    do {
        RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), int(nonce.size()));
        nonce[0] = char(uchar(nonce[0]) & 0x7F);
    } while (nonce[0] == 0);

    std::unique_ptr<TS_REQ, TsReqFree> req(TS_REQ_new());
    TS_MSG_IMPRINT* imprint = TS_MSG_IMPRINT_new();
    X509_ALGOR* alg = X509_ALGOR_new();
    X509_ALGOR_set0(alg, OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr);
    // The TS setters store copies, so alg, imprint and later n are still owned here and are freed
    // once set.
    TS_MSG_IMPRINT_set_algo(imprint, alg);
    TS_MSG_IMPRINT_set_msg(imprint, reinterpret_cast<unsigned char*>(const_cast<char*>(digest.constData())),
                           int(digest.size()));
    TS_REQ_set_version(req.get(), 1);
    TS_REQ_set_msg_imprint(req.get(), imprint);
    X509_ALGOR_free(alg);
    TS_MSG_IMPRINT_free(imprint);
    BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(nonce.constData()), int(nonce.size()), nullptr);
    ASN1_INTEGER* n = BN_to_ASN1_INTEGER(bn, nullptr);
    TS_REQ_set_nonce(req.get(), n);
    ASN1_INTEGER_free(n);
    BN_free(bn);
    // Asks the server to include its signing certificate in the token.
    TS_REQ_set_cert_req(req.get(), 1);
    unsigned char* der = nullptr;
    const int len = i2d_TS_REQ(req.get(), &der);
    if (len <= 0)
        throw SignError(QStringLiteral("Impossibile preparare la richiesta di marca temporale."));
    HttpsRequest http;
    http.url = server.url;
    http.method = "POST";
    http.body = QByteArray(reinterpret_cast<const char*>(der), len);
    OPENSSL_free(der);
    http.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/timestamp-query")));
    http.headers.append(qMakePair(QByteArray("Accept"), QByteArray("application/timestamp-reply")));
    http.user = server.user;
    http.password = server.password;

    HttpsClient client;
    client.setProxy(server.proxy);
    client.setMaxReplyBytes(server.maxReplyBytes);
    client.setTimeout(server.timeoutSeconds);
    const HttpsResponse resp = client.perform(http);
    // A failed exchange is reported first, because the HTTP status only matters once a reply has
    // arrived.
    if (!resp.ok)
        throw SignError(resp.error);
    // 401 comes from the server and 407 from a proxy; both get the message about the account.
    if (resp.status == 401 || resp.status == 407)
        throw SignError(QStringLiteral("Il server di marcatura temporale ha rifiutato l'account (HTTP %1).").arg(resp.status));
    if (resp.status != 200)
        throw SignError(QStringLiteral("Il server di marcatura temporale ha risposto con l'errore HTTP %1.").arg(resp.status));
    return CheckTimeStampReply(resp.body, digest, nonce);
}

} // namespace qrv::signing
