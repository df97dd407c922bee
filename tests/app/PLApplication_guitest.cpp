/*
 * Runs ApplyStyleName over a table of names and checks the Qt style it leaves and the warnings the
 * recording seam caught: no name, the default name and any letter case give their style, and an
 * unknown name gives fusion with one warning that names it.
 */
#include "PLApplication.h"

#include "IGGlobal.h"
#include "RecordingUserSeam.h"

#include <QStyle>
#include <gtest/gtest.h>

namespace
{

TEST(PLApplication, StyleNameChoosesTheQtStyle)
{
    const struct {
        QString styleName;
        const char *expectedStyle;
        int warnings;
    } cases[] = {
        {QString(), "fusion", 0},
        {DefaultStyleName, "fusion", 0},
        {QStringLiteral("Windows"), "windows", 0},
        {QStringLiteral("fUSION"), "fusion", 0},
        {QStringLiteral("Glossy Nothing"), "fusion", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.styleName.toStdString());
        TRecordingUserSeam seam;
        // Starts from a style other than the expected one, so a pass proves that ApplyStyleName
        // changed it.
        QApplication::setStyle(QStringLiteral("windows") == c.expectedStyle ? QStringLiteral("fusion")
                                                                            : QStringLiteral("windows"));
        ApplyStyleName(c.styleName);
        EXPECT_EQ(QApplication::style()->name().toLower(), QLatin1String(c.expectedStyle));
        ASSERT_EQ(seam.Shown.size(), c.warnings);
        if (c.warnings) {
            EXPECT_EQ(seam.Shown[0].Kind, TMsgBoxKind::mbWarning);
            EXPECT_TRUE(seam.Shown[0].Text.contains(c.styleName));
        }
    }
}

} // namespace
