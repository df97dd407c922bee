#include <QDir>
#include <QStandardPaths>
#include <gtest/gtest.h>

// Every test process works in a private profile, never the real user's.
TEST(TestEnvironment, ProfileIsPrivate)
{
    const QString home = QDir::homePath();
    EXPECT_TRUE(home.contains("pelmora-test-")) << home.toStdString();
    EXPECT_TRUE(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).startsWith(home));
    EXPECT_TRUE(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).startsWith(home));
}
