/*
 * GUI tests for the queued-links window: each test binds a TIGProject to the shared frmQueueList
 * through ShowQueueList or SetQueueListProject, edits the project's resume URLs and reads the
 * table model to see the rows follow. The fixture points the global ProjectsDir at a temporary
 * folder for the duration of each test and frees the window afterwards, so every test starts
 * without a window. The tests cover the level column, the window's reuse across shows, and how the
 * project's own change tracking survives binding, rebinding, unbinding and freeing.
 */
#include "QueueList.h"

#include "IGClasses.h"
#include "IGGlobal.h"
#include "ResumeUrls.h"
#include "TestUtil.h"

#include <QTableView>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace
{

class QueueListTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Saved so TearDown can put the global back; the temporary folder itself goes away with
        // the fixture.
        OldProjectsDir = ProjectsDir;
        ProjectsDir = Dir.path() + "/";
    }
    void TearDown() override
    {
        // Freed before the next test, which relies on frmQueueList being null until it shows the
        // window itself.
        FreeQueueList();
        ProjectsDir = OldProjectsDir;
    }
    // Reads the displayed text through the model: column 0 holds the row index and URL, column 1
    // the level, column 2 the referring page.
    static QString Cell(int row, int column)
    {
        QAbstractItemModel *model = frmQueueList->LV->model();
        return model->data(model->index(row, column)).toString();
    }
    static int Rows() { return frmQueueList->LV->model()->rowCount(); }

    QTemporaryDir Dir;
    QString OldProjectsDir;
};

TEST_F(QueueListTest, ShowsTheFrontierAndFollowsIt)
{
    TIGProject project;
    // With this depth, a stored 2147483645 shows as level 2147483647 - 2147483645 = 2.
    project.Settings()->SetScanDepth(2147483647);
    project.ResumeUrls()->AddUrl("http://site.test/a.html", "http://site.test/", 2147483645, false);
    ShowQueueList(&project);
    ASSERT_NE(frmQueueList, nullptr);
    EXPECT_EQ(frmQueueList->windowTitle(), "Queued Links");
    EXPECT_TRUE(frmQueueList->isVisible());
    EXPECT_FALSE(frmQueueList->isModal());
    EXPECT_TRUE(frmQueueList->windowFlags() & Qt::WindowStaysOnTopHint);
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(Cell(0, 0), "0 - http://site.test/a.html");
    EXPECT_EQ(Cell(0, 1), "2");
    EXPECT_EQ(Cell(0, 2), "http://site.test/");
    const QAbstractItemModel *model = frmQueueList->LV->model();
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "Level");

    // The project still learns of its own changes while the window watches.
    project.SetChanged(false);
    project.ResumeUrls()->AddUrl("http://site.test/b.html", "http://site.test/a.html", 2147483646, false);
    // A stored -1 gives 2147483647 - (-1) = 2147483648, which must appear without wrapping past
    // the 32-bit range.
    project.ResumeUrls()->AddUrl("http://site.test/c.html", "http://site.test/a.html", -1, false);
    EXPECT_TRUE(project.Changed());
    // The table follows the project through a later update, so the test polls rather than checking
    // at once.
    ASSERT_TRUE(testutil::WaitFor([] { return Rows() == 3; }));
    EXPECT_EQ(Cell(1, 0), "1 - http://site.test/b.html");
    EXPECT_EQ(Cell(1, 1), "1");
    EXPECT_EQ(Cell(2, 1), "2147483648");
    project.ResumeUrls()->Delete(0);
    ASSERT_TRUE(testutil::WaitFor([] { return Rows() == 2; }));
    // After row 0 is deleted the numbering restarts, so b.html becomes index 0.
    EXPECT_EQ(Cell(0, 0), "0 - http://site.test/b.html");

    // Closing only hides; the next show finds the same window.
    TfrmQueueList *first = frmQueueList;
    frmQueueList->close();
    EXPECT_FALSE(frmQueueList->isVisible());
    ShowQueueList(&project);
    EXPECT_EQ(frmQueueList, first);
    // Unbound before the local project is destroyed, since the window lives on until TearDown.
    SetQueueListProject(nullptr);
}

// A link's level counts from the start addresses, which carry the project's
// scan depth; links found on a page carry one less.
TEST_F(QueueListTest, LevelIsTheDistanceFromTheStartAddress)
{
    const struct {
        int32_t ScanDepth;
        int32_t Stored;
        const char *Level;
    } Cases[] = {
        {3, 3, "0"},
        {3, 2, "1"},
        {3, 0, "3"},
        {3, -1, "4"}, // a page reached through a picture lowered to depth 0
        {1, 1, "0"},
        {2147483647, 2147483647, "0"},
        {2147483647, 2147483645, "2"},
        {2147483647, -1, "2147483648"},
    };
    // For example, scan depth 3 with stored -1 gives 3 - (-1) = 4.
    for (const auto &C : Cases) {
        SCOPED_TRACE(testing::Message() << "scan depth " << C.ScanDepth << ", stored " << C.Stored);
        TIGProject project;
        project.Settings()->SetScanDepth(C.ScanDepth);
        project.ResumeUrls()->AddUrl("http://site.test/a.html", "http://site.test/", C.Stored, false);
        ShowQueueList(&project);
        ASSERT_EQ(Rows(), 1);
        EXPECT_EQ(Cell(0, 1), C.Level);
        SetQueueListProject(nullptr);
    }
}

TEST_F(QueueListTest, UnbindingThenFreeingTheProjectIsSafe)
{
    auto project = std::make_unique<TIGProject>();
    project->ResumeUrls()->AddUrl("http://x.test/1", "", 5, false);
    ShowQueueList(project.get());
    ASSERT_EQ(Rows(), 1);
    SetQueueListProject(nullptr);
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(frmQueueList->Project(), nullptr);
    // Its own change hook is back and the window no longer listens.
    project->SetChanged(false);
    project->ResumeUrls()->AddUrl("http://x.test/2", "", 5, false);
    EXPECT_TRUE(project->Changed());
    // The project is destroyed only after unbinding; the event pass and repaint check that the
    // window no longer reaches it.
    project.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(Rows(), 0);
    frmQueueList->repaint();

    // Moving from one project to another gives the first its hook back.
    TIGProject a, b;
    ShowQueueList(&a);
    // Rebinding leaves a's changes out of the table but shows b's.
    SetQueueListProject(&b);
    a.SetChanged(false);
    a.ResumeUrls()->AddUrl("http://a.test/", "", 1, false);
    EXPECT_TRUE(a.Changed());
    QCoreApplication::processEvents();
    EXPECT_EQ(Rows(), 0);
    b.ResumeUrls()->AddUrl("http://b.test/", "", 1, false);
    ASSERT_TRUE(testutil::WaitFor([] { return Rows() == 1; }));
    // Freeing the window while bound unbinds it.
    FreeQueueList();
    b.SetChanged(false);
    b.ResumeUrls()->AddUrl("http://b.test/2", "", 1, false);
    EXPECT_TRUE(b.Changed());
    QCoreApplication::processEvents();
}

TEST_F(QueueListTest, WithoutAWindowBindingDoesNothing)
{
    TIGProject project;
    // No window exists here, so binding leaves frmQueueList null and the project's change tracking
    // untouched.
    SetQueueListProject(&project);
    EXPECT_EQ(frmQueueList, nullptr);
    project.SetChanged(false);
    project.ResumeUrls()->AddUrl("http://x.test/", "", 1, false);
    EXPECT_TRUE(project.Changed());
}

} // namespace
