#pragma once

// A minimal SOCKS4 / SOCKS4A proxy for tests (Debian ships no SOCKS4 server):
// on its own thread, on 127.0.0.1 with a system-chosen port. It records the
// user id and the destination of each CONNECT and relays the bytes.

#include <QByteArray>
#include <QList>

#include <memory>

struct TSocks4Request {
    QByteArray UserId;
    QByteArray HostName; // SOCKS4A only: the name sent instead of an address
    quint32 Address = 0;
    quint16 Port = 0;
};

class TSocks4Server
{
public:
    TSocks4Server();
    ~TSocks4Server();
    TSocks4Server(const TSocks4Server &) = delete;
    TSocks4Server &operator=(const TSocks4Server &) = delete;

    quint16 Port() const;
    QList<TSocks4Request> Requests() const;

    class TCore;

private:
    std::unique_ptr<TCore> FCore;
};
