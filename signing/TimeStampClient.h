#pragma once
// RFC 3161 time stamps: the request (SHA-256 imprint, a random nonce, the
// server's certificate asked for), sent by POST over the program's HTTPS
// client; the reply is checked (status, imprint, nonce) before its token is
// handed out.

#include "signing/HttpsClient.h"

#include <QByteArray>
#include <QString>

namespace qrv::signing {

struct TimeStampServer {
    QString url;
    QString user;
    QString password;
    ProxySetup proxy;
    // The reply's limits: a time-stamp reply is a few kilobytes.
    qint64 maxReplyBytes = kMaxSmallReply;
    int timeoutSeconds = kSmallRequestSeconds;
};

// Fixed messages of the reply checks.
inline constexpr const char* kTsaBadImprint =
    "La marca temporale ricevuta non corrisponde ai dati firmati (impronta diversa).";
inline constexpr const char* kTsaBadNonce =
    "La marca temporale ricevuta non corrisponde alla richiesta (nonce diverso).";
inline constexpr const char* kTsaRejected = "Il server di marcatura temporale ha rifiutato la richiesta";
inline constexpr const char* kTsaBadReply = "Risposta del server di marcatura temporale non valida.";

// The time-stamp token (a DER ContentInfo) over the SHA-256 digest of the
// data; throws SignError with the reason.
QByteArray RequestTimeStamp(const TimeStampServer& server, const QByteArray& data);

// The checks of a reply against the request's digest and nonce (DER of the
// nonce INTEGER's value as big-endian bytes); the token on success, else
// throws SignError.
QByteArray CheckTimeStampReply(const QByteArray& reply, const QByteArray& digest, const QByteArray& nonce);

} // namespace qrv::signing
