/*
 * Checks the file filter's matching rules and its comparisons, then drives its dialog. The Matches
 * table builds a fresh TFilterSettings for each row, lets the row's Setup lambda change it, and
 * asks Matches about a file in a temporary folder. The fixture fills that folder with files of
 * known byte counts. The dialog tests open the dialog modally through EditFilterSettings. OnModal
 * must be called before that, so that a queued timer can find the modal form once the dialog's own
 * event loop runs, set its widgets and click one of its buttons.
 */
#include "FilterSettings.h"

#include "TestUtil.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace
{

using testutil::WriteFileBytes;

// One row of the Matches table. Setup changes a default, inactive filter. W and H are the picture
// sides handed to Matches, and several rows pass 0 for a size that is not known.
struct TMatchCase {
    const char *What;
    std::function<void(TFilterSettings &)> Setup;
    QString Name; // relative to the test folder
    uint32_t W, H;
    // The result Matches must give; What is printed beside a failure.
    bool Expected;
};

class FilterSettingsTest : public ::testing::Test
{
protected:
    // Each file's name and byte count serve one or more rows of the table below.
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        ASSERT_TRUE(WriteFileBytes(Path("Concatenate.jpg"), QByteArray(10, 'x')));
        ASSERT_TRUE(WriteFileBytes(Path("shot.png"), QByteArray(100, 'x')));
        ASSERT_TRUE(WriteFileBytes(Path("sub/inside.txt"), QByteArray(1, 'x')));
        // 1023 bytes and 1024 bytes sit on either side of one KB; the two file-size rows rest on
        // this boundary.
        ASSERT_TRUE(WriteFileBytes(Path("k1023.bin"), QByteArray(1023, 'x')));
        ASSERT_TRUE(WriteFileBytes(Path("k1024.bin"), QByteArray(1024, 'x')));
        ASSERT_TRUE(WriteFileBytes(Path("clip.mp4"), QByteArray(10, 'x')));
    }
    // Absolute path of Name inside the temporary folder, which QTemporaryDir removes with the
    // fixture.
    QString Path(const QString &Name) const { return Dir.filePath(Name); }
    QTemporaryDir Dir;
};

TEST_F(FilterSettingsTest, MatchesFollowsItsRulesInOrder)
{
    // Most rows switch the filter on first, since an inactive filter accepts every file, as the
    // first row shows.
    auto Active = [](TFilterSettings &S) { S.Active = true; };
    const std::vector<TMatchCase> Cases = {
        {"an inactive filter shows everything",
         [](TFilterSettings &S) {
             // These settings would refuse shot.png if the filter were on, but it is left off, so
             // Matches must still say true.
             S.SetFileMask("zzz");
             S.FileTypes = FilterTypeBit(fftAudio);
         },
         "shot.png", 10, 10, true},
        {"plain text matches anywhere, case ignored",
         [&](TFilterSettings &S) {
             Active(S);
             S.SetFileMask("cat");
         },
         "Concatenate.jpg", 0, 0, true},
        {"plain text that is not in the name",
         [&](TFilterSettings &S) {
             Active(S);
             S.SetFileMask("dog");
         },
         "Concatenate.jpg", 0, 0, false},
        {"*.png accepts a PNG",
         [&](TFilterSettings &S) {
             Active(S);
             S.SetFileMask("*.png");
         },
         "shot.png", 0, 0, true},
        {"*.png refuses a JPEG",
         [&](TFilterSettings &S) {
             Active(S);
             S.SetFileMask("*.png");
         },
         "Concatenate.jpg", 0, 0, false},
        {"a folder mask matches on the whole path",
         [&](TFilterSettings &S) {
             Active(S);
             S.SetFileMask("*/sub/*");
         },
         "sub/inside.txt", 0, 0, true},
        {"a set in brackets",
         [&](TFilterSettings &S) {
             Active(S);
             // The lowercase range [a-d] matches the leading capital C, because case is ignored.
             S.SetFileMask("[a-d]*.jpg");
         },
         "Concatenate.jpg", 0, 0, true},
        {"unknown size passes orientation and sides",
         [&](TFilterSettings &S) {
             // W and H of 0 stand for an unknown size, so neither the landscape rule nor the 5000
             // width bound is applied.
             Active(S);
             S.Orientation = foLandscape;
             S.WidthMethod = cmGreater;
             S.WidthValue1 = 5000;
         },
         "shot.png", 0, 0, true},
        {"portrait tested before the swap",
         [&](TFilterSettings &S) {
             Active(S);
             // With GreaterSideIsWidth the larger side is compared as the width. 600x800 is
             // checked as width 800 and height 600, while the portrait rule still sees the sides
             // as they were given.
             S.GreaterSideIsWidth = true;
             S.Orientation = foPortrait;
             S.WidthMethod = cmEqual;
             S.WidthValue1 = 800;
             S.HeightMethod = cmEqual;
             S.HeightValue1 = 600;
         },
         "shot.png", 600, 800, true},
        {"landscape refuses a portrait even with the swap",
         [&](TFilterSettings &S) {
             Active(S);
             S.GreaterSideIsWidth = true;
             // 600x800 is a portrait, and swapping the sides does not make it pass as a landscape.
             S.Orientation = foLandscape;
         },
         "shot.png", 600, 800, false},
        {"without the swap the width is the width",
         [&](TFilterSettings &S) {
             Active(S);
             S.WidthMethod = cmEqual;
             // Without the swap the width 600 is compared as is, so cmEqual 800 refuses it.
             S.WidthValue1 = 800;
         },
         "shot.png", 600, 800, false},
        {"between includes its lower bound",
         [&](TFilterSettings &S) {
             Active(S);
             // cmBetween treats WidthValue1 and WidthValue2 as inclusive bounds: 100 and 200 pass,
             // 201 does not.
             S.WidthMethod = cmBetween;
             S.WidthValue1 = 100;
             S.WidthValue2 = 200;
         },
         "shot.png", 100, 50, true},
        {"between includes its upper bound",
         [&](TFilterSettings &S) {
             Active(S);
             S.WidthMethod = cmBetween;
             S.WidthValue1 = 100;
             S.WidthValue2 = 200;
         },
         "shot.png", 200, 50, true},
        {"between refuses beyond it",
         [&](TFilterSettings &S) {
             Active(S);
             S.WidthMethod = cmBetween;
             S.WidthValue1 = 100;
             S.WidthValue2 = 200;
         },
         "shot.png", 201, 50, false},
        {"sides whose 32-bit product is 0 are still known",
         [&](TFilterSettings &S) {
             Active(S);
             // 65536 times 65536 is 2^32, which wraps to 0 in 32 bits. The sides must still count
             // as known, so this square picture fails the portrait rule.
             S.Orientation = foPortrait;
         },
         "shot.png", 65536, 65536, false},
        {"1023 bytes are 0 KB",
         [&](TFilterSettings &S) {
             Active(S);
             S.FileSizeMethod = cmEqual;
             // Sizes are whole KB rounded down: 1023 / 1024 gives 0, so cmEqual 0 accepts the
             // file.
             S.FileSizeValue1 = 0;
         },
         "k1023.bin", 0, 0, true},
        {"1024 bytes are 1 KB",
         [&](TFilterSettings &S) {
             Active(S);
             S.FileSizeMethod = cmGreaterOrEqual;
             S.FileSizeValue1 = 1;
         },
         "k1024.bin", 0, 0, true},
        {"a missing file is 0 KB",
         [&](TFilterSettings &S) {
             Active(S);
             // A file that does not exist counts as 0 KB, which is not greater than 0.
             S.FileSizeMethod = cmGreater;
             S.FileSizeValue1 = 0;
         },
         "missing.jpg", 0, 0, false},
        {"kinds: video only refuses a picture",
         [&](TFilterSettings &S) {
             Active(S);
             // FileTypes is a bit set. With only the video bit in it, a PNG is refused for its
             // kind alone.
             S.FileTypes = FilterTypeBit(fftVideo);
         },
         "shot.png", 0, 0, false},
        {"kinds: video only accepts a video",
         [&](TFilterSettings &S) {
             Active(S);
             S.FileTypes = FilterTypeBit(fftVideo);
         },
         "clip.mp4", 0, 0, true},
    };
    // Each row starts from a default-constructed filter, so no setting carries over from the row
    // before.
    for (const TMatchCase &C : Cases) {
        TFilterSettings S;
        C.Setup(S);
        EXPECT_EQ(S.Matches(Path(C.Name), C.W, C.H), C.Expected) << C.What;
    }
}

TEST(FilterCompare, EveryMethodAndSizesBeyond32Bits)
{
    // cmAny accepts the value whatever the bounds are.
    EXPECT_TRUE(TFilterSettings::Compare(5, 0, 0, cmAny));
    EXPECT_TRUE(TFilterSettings::Compare(4, 5, 0, cmLess));
    EXPECT_FALSE(TFilterSettings::Compare(5, 5, 0, cmLess));
    EXPECT_TRUE(TFilterSettings::Compare(5, 5, 0, cmLessOrEqual));
    EXPECT_TRUE(TFilterSettings::Compare(5, 5, 0, cmEqual));
    EXPECT_TRUE(TFilterSettings::Compare(4, 5, 0, cmNotEqual));
    EXPECT_TRUE(TFilterSettings::Compare(5, 5, 0, cmGreaterOrEqual));
    EXPECT_FALSE(TFilterSettings::Compare(5, 5, 0, cmGreater));
    // A size of 4 TB in KB does not wrap to a small number.
    EXPECT_TRUE(TFilterSettings::Compare(uint64_t(1) << 32, 100, 0, cmGreater));
}

TEST(FilterCompare, CaptionsInOrder)
{
    const QStringList Expected = {"* Any",          "< Less than",           "<= Less or Equal than",
                                  "= Equal",        "<> Not Equal",          ">= Greater or Equal than",
                                  "> Greater than", ">< Between (inclusive)"};
    // The captions are looked up by the method's value, so the enum must run from cmAny to
    // cmBetween in this order without gaps.
    for (int m = cmAny; m <= cmBetween; ++m)
        EXPECT_EQ(FilterCompareCaption(TFilterCompareMethod(m)), Expected[m]);
}

// Runs Action on the modal dialog once it shows.
void OnModal(const std::function<void(TfrmFilterSettings *)> &Action)
{
    // The zero-delay timer fires only once the caller is inside the dialog's event loop. From
    // there Poll looks for the active modal widget every 10 ms until it is the filter form.
    QTimer::singleShot(0, [Action] {
        std::function<void()> Try;
        // Poll is held in a shared_ptr so that the lambda can schedule a copy of itself again.
        auto Poll = std::make_shared<std::function<void()>>();
        *Poll = [Action, Poll] {
            // qobject_cast gives null while no modal widget is up yet, or while the modal widget
            // is of another class.
            auto *Form = qobject_cast<TfrmFilterSettings *>(QApplication::activeModalWidget());
            if (Form)
                Action(Form);
            else
                QTimer::singleShot(10, *Poll);
        };
        (*Poll)();
    });
}

TEST(FilterDialog, OkStoresTheFieldsAndANonNumberAsZero)
{
    TFilterSettings S;
    OnModal([](TfrmFilterSettings *F) {
        F->cbActive->setChecked(true);
        F->edtFileMask->setText("cat");
        // The combo's index is used as the compare method, so index cmBetween selects Between.
        F->cbFileSizeMethod->setCurrentIndex(cmBetween);
        // A size field holding text that is not a number is stored as 0.
        F->edtFileSizeValue1->setText("abc");
        F->edtFileSizeValue2->setText("12");
        F->cbVideo->setChecked(false);
        F->rbOrientation[foPortrait]->setChecked(true);
        F->cbGreaterSideIsWidth->setChecked(true);
        QTest::mouseClick(F->btnOk, Qt::LeftButton);
    });
    // A non-zero value is set before the dialog runs, so the expected 0 can only come from the
    // text "abc".
    S.FileSizeValue1 = 7;
    ASSERT_TRUE(EditFilterSettings(S));
    EXPECT_TRUE(S.Active);
    EXPECT_EQ(S.FileMask(), "cat");
    EXPECT_EQ(S.FileSizeMethod, cmBetween);
    EXPECT_EQ(S.FileSizeValue1, 0u);
    EXPECT_EQ(S.FileSizeValue2, 12u);
    // Unchecking Video clears just the video bit from the full set of kinds.
    EXPECT_EQ(S.FileTypes, fftAll & ~FilterTypeBit(fftVideo));
    EXPECT_EQ(S.Orientation, foPortrait);
    EXPECT_TRUE(S.GreaterSideIsWidth);
}

TEST(FilterDialog, CancelChangesNothing)
{
    TFilterSettings S;
    S.SetFileMask("*.png");
    S.WidthMethod = cmLess;
    S.WidthValue1 = 300;
    OnModal([](TfrmFilterSettings *F) {
        F->cbActive->setChecked(true);
        F->edtFileMask->setText("other");
        F->edtWidthValue1->setText("5");
        QTest::mouseClick(F->btnCancel, Qt::LeftButton);
    });
    // Cancel makes EditFilterSettings return false and leaves S as it was, so Active stays at its
    // default of off.
    EXPECT_FALSE(EditFilterSettings(S));
    EXPECT_FALSE(S.Active);
    EXPECT_EQ(S.FileMask(), "*.png");
    EXPECT_EQ(S.WidthValue1, 300u);
}

TEST(FilterDialog, ResetLeavesEnableAloneAndMethodRuleShowsFields)
{
    TfrmFilterSettings F;
    TFilterSettings S;
    S.Active = true;
    S.SetFileMask("cat");
    S.FileTypes = FilterTypeBit(fftImage);
    S.WidthMethod = cmBetween;
    S.WidthValue1 = 1;
    S.WidthValue2 = 2;
    S.HeightMethod = cmLess;
    S.Orientation = foSquare;
    // LoadSettings fills the widgets from S. show() is needed before isVisible can report true for
    // any child widget.
    F.LoadSettings(S);
    F.show();
    EXPECT_TRUE(F.edtWidthValue1->isVisible());
    EXPECT_TRUE(F.edtWidthValue2->isVisible());
    EXPECT_TRUE(F.Label4->isVisible());
    EXPECT_TRUE(F.edtHeightValue1->isVisible());
    // cmLess needs a single bound, so only the first height field is shown; file size is at cmAny
    // and shows none.
    EXPECT_FALSE(F.edtHeightValue2->isVisible());
    EXPECT_FALSE(F.edtFileSizeValue1->isVisible());

    // Reset returns every field to its default but leaves cbActive checked.
    QTest::mouseClick(F.btnReset, Qt::LeftButton);
    EXPECT_TRUE(F.cbActive->isChecked());
    EXPECT_TRUE(F.edtFileMask->text().isEmpty());
    for (QCheckBox *B : {F.cbImage, F.cbVideo, F.cbAudio, F.cbOther})
        EXPECT_TRUE(B->isChecked());
    EXPECT_TRUE(F.rbOrientation[foAny]->isChecked());
    EXPECT_EQ(F.cbWidthMethod->currentIndex(), cmAny);
    EXPECT_FALSE(F.edtWidthValue1->isVisible());
    EXPECT_TRUE(F.edtWidthValue1->text().isEmpty());

    // "Images" unchecked, or the filter off, disables the picture settings.
    F.cbImage->setChecked(false);
    EXPECT_FALSE(F.panImageSettings->isEnabled());
    F.cbImage->setChecked(true);
    EXPECT_TRUE(F.panImageSettings->isEnabled());
    // Switching the filter off disables the picture settings and the mask field, whatever the
    // Images box says.
    F.cbActive->setChecked(false);
    EXPECT_FALSE(F.panImageSettings->isEnabled());
    EXPECT_FALSE(F.edtFileMask->isEnabled());
}

} // namespace
