#pragma once
// Servers of the tests' own on 127.0.0.1 that misbehave on purpose, request
// by request (HttpReply::Kind): a reply without end, a declared length of
// 10 GB, a byte now and then so that the transfer never stalls, or an
// ordinary reply.

#include "signing/SigningFixtures.h"

namespace sigtest {

using HostileAction = HttpReply;
using HostileServer = LocalHttpServer;

inline HttpReply Answer(const HttpReply& r) { return r; }

inline HttpReply Misbehave(HttpReply::Kind kind, const QByteArray& contentType = "application/octet-stream")
{
    HttpReply r;
    r.kind = kind;
    r.contentType = contentType;
    return r;
}

} // namespace sigtest
