/*
 * Starts a real proxy program on a loopback port picked just before and waits until that port
 * accepts a connection. For tinyproxy it first writes a configuration file into the object's
 * temporary folder. Startup ends in one of three ways: the port answers, the process exits, or
 * five seconds pass. The result is left in FRunning or FError for the test to read. The destructor
 * asks the process to end and kills it if it stays.
 */
#include "ProxyProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <unistd.h>

quint16 TProxyProcess::FreePort()
{
    // The system picks the port for a listener bound to port 0. The listener closes when probe
    // goes out of scope on return, which leaves the port unbound for the proxy.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

TProxyProcess::TProxyProcess(TKind AKind, const QString &AUser, const QString &APassword)
{
    FPort = FreePort();
    FProcess = std::make_unique<QProcess>();
    FProcess->setProcessChannelMode(QProcess::MergedChannels);
    if (AKind == pkMicrosocks) {
        QStringList args{QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                         QString::number(FPort)};
        if (!AUser.isEmpty())
            args << QStringLiteral("-u") << AUser << QStringLiteral("-P") << APassword;
        FProcess->start(QStringLiteral("microsocks"), args);
    } else {
        const QString conf = FDir.filePath(QStringLiteral("tinyproxy.conf"));
        QFile f(conf);
        if (f.open(QIODevice::WriteOnly)) {
            QByteArray text = "Port " + QByteArray::number(FPort) +
                              "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nMaxClients 50\n"
                              "LogLevel Error\nViaProxyName \"fixtureproxy\"\n";
            // Only when the tests run as root is the config given User and Group lines, naming
            // nobody and nogroup.
            if (::geteuid() == 0)
                text += "User nobody\nGroup nogroup\n";
            if (!AUser.isEmpty())
                text += "BasicAuth " + AUser.toUtf8() + ' ' + APassword.toUtf8() + '\n';
            f.write(text);
            f.close();
        }
        FProcess->start(QStringLiteral("tinyproxy"), {QStringLiteral("-d"), QStringLiteral("-c"), conf});
    }
    if (!FProcess->waitForStarted(5000)) {
        FError = FProcess->errorString();
        return;
    }
    QElapsedTimer timer;
    timer.start();
    // Each try makes a fresh connection. Success sets FRunning and returns at once, so FError
    // stays empty.
    while (timer.elapsed() < 5000) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, FPort);
        if (probe.waitForConnected(200)) {
            probe.abort();
            FRunning = true;
            return;
        }
        // Output is merged (MergedChannels), so a proxy that exited leaves its own message here as
        // the error text.
        if (FProcess->state() != QProcess::Running) {
            FError = QString::fromLocal8Bit(FProcess->readAll());
            return;
        }
        QThread::msleep(20);
    }
    FError = QStringLiteral("the proxy did not start listening");
}

TProxyProcess::~TProxyProcess()
{
    // The process is asked to end first, and it is killed only if it is still running after 3 s.
    if (FProcess && FProcess->state() != QProcess::NotRunning) {
        FProcess->terminate();
        if (!FProcess->waitForFinished(3000)) {
            FProcess->kill();
            FProcess->waitForFinished(3000);
        }
    }
}
