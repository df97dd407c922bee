#include "TestEnvironment.h"

#include <QApplication>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    // A test of the program's restart queues this program with "/waitmutex"
    // to be started at exit: that copy runs nothing.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "/waitmutex") == 0)
            return 0;
    SetUpTestEnvironment();
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (geteuid() == 0)
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
