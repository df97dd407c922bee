#include "SplashStatus.h"

#include <QCoreApplication>
#include <QThread>

namespace
{
TSplashStatusHandler &Handler()
{
    static TSplashStatusHandler handler;
    return handler;
}
} // namespace

void SetSplashStatus(const QString &Text)
{
    // The splash form belongs to the main thread; reports from elsewhere are dropped.
    const auto *app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread())
        return;
    if (Handler())
        Handler()(Text);
}

void SetSplashStatusHandler(TSplashStatusHandler AHandler)
{
    Handler() = std::move(AHandler);
}
