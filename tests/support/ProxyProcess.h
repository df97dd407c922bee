#pragma once

// Real proxies for network tests, started on a free loopback port and
// stopped with the object: microsocks (SOCKS5) and tinyproxy (HTTP).

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class TProxyProcess
{
public:
    enum TKind { pkMicrosocks, pkTinyproxy };

    // AUser empty: no authentication.
    TProxyProcess(TKind AKind, const QString &AUser = QString(), const QString &APassword = QString());
    ~TProxyProcess();
    TProxyProcess(const TProxyProcess &) = delete;
    TProxyProcess &operator=(const TProxyProcess &) = delete;

    // True once the proxy accepts connections.
    bool IsRunning() const { return FRunning; }
    quint16 Port() const { return FPort; }
    QString ErrorText() const { return FError; }

    // A loopback port that nothing listens on right now.
    static quint16 FreePort();

private:
    std::unique_ptr<QProcess> FProcess;
    QTemporaryDir FDir;
    quint16 FPort = 0;
    bool FRunning = false;
    QString FError;
};
