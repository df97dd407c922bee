#include "Contribute.h"
#include "ContributeSite.h"
#include "FakeOpener.h"
#include "GeneralHelpers.h"
#include "IGClasses.h"
#include "MainWindowFixture.h"
#include "ModalDriver.h"
#include "PLException.h"
#include "RecordingUserSeam.h"
#include "TestUtil.h"
#include "WebPageEval.h"

#include <QAction>
#include <QBuffer>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <gtest/gtest.h>

namespace
{

TEST(ContributeForm, UploadBodyIsByteExact)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const QStringList Files = {Dir.filePath("aa.jpg"), Dir.filePath("bb.jpg"), Dir.filePath("cc.bin")};
    ASSERT_TRUE(testutil::WriteFileBytes(Files[0], "A1"));
    ASSERT_TRUE(testutil::WriteFileBytes(Files[1], QByteArray("B\0\r\n2", 5)));
    ASSERT_TRUE(testutil::WriteFileBytes(Files[2], "C"));
    const QByteArray Body = UploadFilesBody({"prj_id"}, {"42"}, {"thumbs[]", "thumbs[]", "thumbs[]"}, Files);
    const QByteArray B = "---------------------------123456789";
    const QByteArray Expected =
        "--" + B + "\r\nContent-Disposition: form-data; name=\"prj_id\"\r\n\r\n42\r\n" + "--" + B +
        "\r\nContent-Disposition: form-data; name=\"thumbs[]\"; filename=\"001-aa.jpg\"\r\n"
        "Content-Type: image/jpeg\r\nContent-Transfer-Encoding: binary\r\n\r\nA1\r\n" +
        "--" + B +
        "\r\nContent-Disposition: form-data; name=\"thumbs[]\"; filename=\"002-bb.jpg\"\r\n"
        "Content-Type: image/jpeg\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
        QByteArray("B\0\r\n2", 5) + "\r\n" + "--" + B +
        "\r\nContent-Disposition: form-data; name=\"thumbs[]\"; filename=\"003-cc.bin\"\r\n"
        "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\nC\r\n" +
        "--" + B + "--\r\n";
    EXPECT_EQ(Body, Expected);
    EXPECT_EQ(UploadBoundary, B);

    try {
        UploadFilesBody({"a"}, {}, {}, {});
        ADD_FAILURE();
    } catch (const Exception &E) {
        EXPECT_EQ(E.Message(), "UploadFilesHttpPost: Names and Values must have the same length.");
    }
    try {
        UploadFilesBody({}, {}, {"f"}, {});
        ADD_FAILURE();
    } catch (const Exception &E) {
        EXPECT_EQ(E.Message(), "UploadFilesHttpPost: FileNames and FileValues must have the same length.");
    }
}

TEST(ContributeForm, CheckValueAndSize)
{
    struct {
        QString W, H;
        int32_t Files;
        int32_t Md5;
    } Cases[] = {
        {"0", "0", 5, 77 * 5},
        {"", "", 3, 77 * 3},
        {"x", "10", 2, 154},
        {"1600", "1200", 10, 19200000},
        // Wraps around like 32-bit signed arithmetic.
        {"65530", "65530", 7, int32_t(uint32_t(65530u * 65530u) * 7u)},
    };
    for (const auto &C : Cases)
        EXPECT_EQ(ContributeMd5(C.W, C.H, C.Files), C.Md5) << C.W.toStdString() << " " << C.Files;
    EXPECT_EQ(ContributeTotalSizeMiB(1048575), 0);
    EXPECT_EQ(ContributeTotalSizeMiB(1048576), 1);
    EXPECT_EQ(ContributeTotalSizeMiB(int64_t(5) << 40), int64_t(5) << 20);
}

TEST(ContributeForm, GalleryContentHoldsNoCredentials)
{
    TIGProject P;
    P.SetTitle("Shared");
    P.StartUrls()->Add("http://joe:s3cret@127.0.0.1:1/gallery/");
    P.StartUrls()->Add("http://127.0.0.1:1/open/");
    const QString Content = GetProjectContent(&P);
    EXPECT_FALSE(Content.contains("s3cret")) << Content.toStdString();
    EXPECT_FALSE(Content.contains("joe")) << Content.toStdString();
    EXPECT_TRUE(Content.contains("http://127.0.0.1:1/gallery/")) << Content.toStdString();
    EXPECT_TRUE(Content.contains("http://127.0.0.1:1/open/"));
    EXPECT_TRUE(Content.contains("\r\n"));
    EXPECT_EQ(Content, Content.trimmed());
    // The project itself keeps what the user typed.
    EXPECT_EQ(P.StartUrls()->Strings(0), "http://joe:s3cret@127.0.0.1:1/gallery/");
}

// ---------------------------------------------------------------- the dialog

QByteArray Png(int W, int H, QColor Colour)
{
    QImage Img(W, H, QImage::Format_RGB32);
    Img.fill(Colour);
    QByteArray Bytes;
    QBuffer Buf(&Bytes);
    Buf.open(QIODevice::WriteOnly);
    Img.save(&Buf, "PNG");
    return Bytes;
}

QString Attribute(QWebEnginePage *Page, const QString &Id, const QString &Name)
{
    return EvalJs(Page, QStringLiteral("(function(){var e=document.getElementById('%1');"
                                       "return e ? String(e.%2) : 'missing';})()")
                            .arg(Id, Name))
        .toString();
}

void SetValue(QWebEnginePage *Page, const QString &Id, const QString &Value)
{
    EvalJs(Page, QStringLiteral("document.getElementById('%1').value = '%2'").arg(Id, Value));
}

// The user's own click on an element of the page.
void ClickElement(TfrmContribute *Form, const QString &Id)
{
    const QVariantList R =
        EvalJs(Form->Page(), QStringLiteral("(function(){var e=document.getElementById('%1');"
                                            "e.scrollIntoView();var r=e.getBoundingClientRect();"
                                            "return [r.left + r.width / 2, r.top + r.height / 2];})()")
                                 .arg(Id))
            .toList();
    ASSERT_EQ(R.size(), 2) << Id.toStdString();
    QWidget *Input = Form->WB->focusProxy();
    ASSERT_TRUE(Input);
    QTest::mouseClick(Input, Qt::LeftButton, {}, QPoint(int(R[0].toDouble()), int(R[1].toDouble())));
}

// The fields of a form post.
QMap<QString, QString> FormFields(const QByteArray &Body)
{
    QMap<QString, QString> Fields;
    for (const QByteArray &Pair : Body.split('&')) {
        const int Eq = Pair.indexOf('=');
        auto Decode = [](QByteArray V) { return QUrl::fromPercentEncoding(V.replace('+', ' ')); };
        Fields.insert(Decode(Pair.left(Eq)), Decode(Pair.mid(Eq + 1)));
    }
    return Fields;
}

class ContributeTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // The thumbnails go to a temporary folder of this test's own.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(FHome.filePath("cache")));
        MakerSiteUrls = {Server.Url("/"), QStringLiteral("http://localhost:1/maker/")};
        Site.Serve(Server);
    }
    void TearDown() override
    {
        MainWindowTest::TearDown();
        EXPECT_TRUE(ThumbFiles().isEmpty()) << ThumbFiles().join(' ').toStdString();
        qunsetenv("XDG_CACHE_HOME");
    }
    QStringList ThumbFiles() const
    {
        return QDir(FHome.filePath("cache/pelmora-tmp/Pelmora")).entryList(QDir::Files);
    }

    struct TFile {
        QString Name;
        bool Fav = false;
        bool Make = true;
    };
    // A project with files in its destination, saved into the projects folder.
    std::unique_ptr<TIGProject> MakeProject(const QString &Title, const QList<TFile> &Files,
                                            int64_t TotalFileSize = 0)
    {
        auto P = std::make_unique<TIGProject>();
        P->SetTitle(Title);
        P->StartUrls()->Add("http://joe:s3cret@127.0.0.1:1/beach/");
        P->SetDestinationDir(FHome.filePath("downloads/" + Title));
        const QString FileName = ProjectsDir + TIGProject::IndexToFileName(P->Index());
        P->SaveToFile(FileName);
        const QColor Colours[] = {Qt::darkCyan, Qt::darkMagenta, Qt::darkYellow, Qt::darkBlue, Qt::darkRed};
        int n = 0;
        for (const TFile &F : Files) {
            const QString Path = P->DestinationDir() + "/" + F.Name;
            if (F.Make)
                EXPECT_TRUE(WriteFileBytes(Path, F.Name.endsWith(".png") ? Png(160, 120, Colours[n++ % 5])
                                                                         : QByteArray("notes")));
            const int i = P->FileList()->AddRec(Path, "http://127.0.0.1:1/" + F.Name, "", 0, 0, false);
            P->FileList()->SetIsFav(i, F.Fav);
        }
        P->SaveToFile(FileName);
        if (TotalFileSize) {
            // The total of downloaded bytes, as a crawl leaves it in the file:
            // the record's name, its type and the 64-bit value.
            QByteArray Bytes = ReadFileBytes(FileName);
            const QByteArray Key = QByteArray("TotalFileSize") + '\0';
            const int At = Bytes.indexOf(Key);
            EXPECT_GE(At, 0);
            for (int i = 0; i < 8; ++i)
                Bytes[At + Key.size() + 4 + i] = char((TotalFileSize >> (8 * i)) & 0xFF);
            EXPECT_TRUE(WriteFileBytes(FileName, Bytes));
            P->LoadFromFile(FileName);
            EXPECT_EQ(P->TotalFileSize(), TotalFileSize);
        }
        return P;
    }

    // Shows the dialog through Show and drives it with Drive while it is
    // open; a dialog still open afterwards is cancelled.
    void Run(const std::function<void()> &Show, const std::function<void(TfrmContribute *)> &Drive)
    {
        bool Driven = false;
        WhenModalShown([&](QWidget *W) {
            auto *Form = qobject_cast<TfrmContribute *>(W);
            EXPECT_TRUE(Form) << W->metaObject()->className();
            if (Form) {
                Drive(Form);
                if (Form->isVisible())
                    Form->reject();
            } else {
                W->close();
            }
            Driven = true;
        });
        Show();
        EXPECT_TRUE(Driven);
    }
    int32_t RunDialog(TIGProject *P, const std::function<void(TfrmContribute *)> &Drive,
                      QWidget *Parent = nullptr)
    {
        int32_t Id = -99;
        Run([&] { Id = ShowContribute(P, Parent); }, Drive);
        return Id;
    }

    bool CaptionIs(TfrmContribute *Form, const QString &Caption)
    {
        return WaitFor([&] { return Form->windowTitle() == Caption; }, 20000);
    }
    // The contribute page loaded and filled, with this many thumbnails.
    bool Filled(TfrmContribute *Form, const QString &Title, int Thumbs)
    {
        return CaptionIs(Form, "Gallery - Contribute") && WaitFor([&] {
                   return Attribute(Form->Page(), "prj_title", "value") == Title &&
                          Form->ThumbList().size() == Thumbs && !Form->ThumbList().contains(QString()) &&
                          (Thumbs == 0 ||
                           Attribute(Form->Page(), QString("preview_image_%1").arg(Thumbs), "src")
                               .startsWith("data:image/jpeg;base64,"));
               });
    }
    void FillValid(TfrmContribute *Form)
    {
        SetValue(Form->Page(), "prj_title", "Beach Holiday 2026");
        SetValue(Form->Page(), "prj_id_cat", "7");
        SetValue(Form->Page(), "prj_descr", "Sand, sea and a lot of sun.");
    }

    TFixtureHttpServer Server;
    TContributeSite Site;
};

TEST_F(ContributeTest, ASubmittedProjectGetsItsGalleryIdAndItsThumbnailsGoToTheGallery)
{
    TRecordingUserSeam Seam;
    MakeProject("Beach Holiday",
                {{"a.png"}, {"b.png", true}, {"c.png"}, {"d.png", true}, {"e.png"}, {"notes.txt"}}, 1048575);
    StartWindow();
    Window->tvProjects->setCurrentItem(NodeOf("Beach Holiday"));
    ProjectOf("Beach Holiday")->SetReadyToContribute(true);
    Window->UpdateActions();
    ASSERT_TRUE(Window->actContribute->isEnabled());

    QStringList Thumbs;
    QByteArray ExpectedUpload;
    Run([&] { Window->actContribute->trigger(); },
        [&](TfrmContribute *Form) {
            QWebEnginePage *Page = Form->Page();
            ASSERT_TRUE(Filled(Form, "Beach Holiday", 3));
            // Favourites first, then one of the others; each slot shows its file's name.
            // (in the order of the project's list, which the window sorts)
            QStringList Favs;
            TFileList *List = ProjectOf("Beach Holiday")->FileList();
            for (int i = 0; i < List->Count(); ++i)
                if (List->GetIsFav(i))
                    Favs << QFileInfo(List->Strings(i)).fileName();
            ASSERT_EQ(Favs.size(), 2);
            EXPECT_EQ(Attribute(Page, "preview_image_1", "title"), Favs[0]);
            EXPECT_EQ(Attribute(Page, "preview_image_2", "title"), Favs[1]);
            const QString Third = Attribute(Page, "preview_image_3", "title");
            EXPECT_TRUE(QStringList({"a.png", "c.png", "e.png"}).contains(Third)) << Third.toStdString();
            EXPECT_EQ(Attribute(Page, "preview_image_1", "width"), "96");
            EXPECT_EQ(Attribute(Page, "preview_image_1", "height"), "72");
            for (const QString &T : Form->ThumbList()) {
                EXPECT_TRUE(QFile::exists(T));
                EXPECT_TRUE(T.startsWith(TempFolder() + "Pelmora/")) << T.toStdString();
                EXPECT_EQ(QFileInfo(T).fileName().size(), 20) << T.toStdString();
            }

            // A click on a slot shows another of the project's files there.
            const QString OldThumb = Form->ThumbList()[2];
            ClickElement(Form, "preview_image_3");
            ASSERT_TRUE(WaitFor([&] { return Attribute(Page, "preview_image_3", "title") != Third; }));
            EXPECT_TRUE(QStringList({"a.png", "c.png", "e.png"})
                            .contains(Attribute(Page, "preview_image_3", "title")));
            EXPECT_NE(Form->ThumbList()[2], OldThumb);
            EXPECT_FALSE(QFile::exists(OldThumb));

            // The checks, each with its message and the field's focus; nothing is sent.
            struct {
                QString Field, Value, Message;
            } Checks[] = {
                {"prj_title", "  Abcd  ", "Please fill in the project title."},
                {"prj_title", "Beach Holiday 2026", "Please select category."},
                {"prj_id_cat", "7", "Please fill in the project description."},
            };
            for (const auto &C : Checks) {
                SetValue(Page, C.Field, C.Value);
                SetValue(Page, "prj_descr", "Too short");
                const int Before = Seam.Shown.size();
                ClickElement(Form, "btn_submit");
                ASSERT_TRUE(WaitFor([&] { return Seam.Shown.size() == Before + 1; }))
                    << C.Message.toStdString();
                EXPECT_EQ(Seam.Shown.last().Text, C.Message);
                const QString Focused = C.Message.contains("title")      ? "prj_title"
                                        : C.Message.contains("category") ? "prj_id_cat"
                                                                         : "prj_descr";
                EXPECT_TRUE(WaitFor([&] {
                    return EvalJs(Page, "document.activeElement.id").toString() == Focused;
                })) << C.Message.toStdString();
            }
            EXPECT_EQ(Server.RequestCount(TContributeSite::SubmitPath.toUtf8()), 0);

            FillValid(Form);
            Thumbs = Form->ThumbList();
            ClickElement(Form, "btn_submit");
            ASSERT_TRUE(WaitFor(
                [&] { return Server.RequestCount(TContributeSite::UploadPath.toUtf8()) == 1; }, 20000));
            ASSERT_TRUE(CaptionIs(Form, "Gallery - Uploaded"));
            const QByteArray B = "---------------------------123456789";
            ExpectedUpload = "--" + B + "\r\nContent-Disposition: form-data; name=\"prj_id\"\r\n\r\n4711\r\n";
            for (int i = 0; i < Thumbs.size(); ++i)
                ExpectedUpload +=
                    "--" + B + "\r\nContent-Disposition: form-data; name=\"thumbs[]\"; filename=\"00" +
                    QByteArray::number(i + 1) + "-" + QFileInfo(Thumbs[i]).fileName().toUtf8() +
                    "\"\r\nContent-Type: image/jpeg\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
                    ReadFileBytes(Thumbs[i]) + "\r\n";
            ExpectedUpload += "--" + B + "--\r\n";
            EvalJs(Page, "document.getElementById('btn_close').click()");
            ASSERT_TRUE(WaitFor([&] { return !Form->isVisible(); }));
        });

    // The form carried the project's text without credentials and its figures.
    QByteArray SubmitBody, UploadBody, UploadType, UploadLength;
    for (const TFixtureRequest &R : Server.Requests()) {
        if (R.Path() == TContributeSite::SubmitPath.toUtf8()) {
            EXPECT_EQ(R.Method, "POST");
            SubmitBody = R.Body;
        } else if (R.Path() == TContributeSite::UploadPath.toUtf8()) {
            EXPECT_EQ(R.Method, "POST");
            UploadBody = R.Body;
            UploadType = R.Header("Content-Type");
            UploadLength = R.Header("Content-Length");
        }
    }
    const QMap<QString, QString> Fields = FormFields(SubmitBody);
    EXPECT_EQ(Fields.value("prj_title"), "Beach Holiday 2026");
    EXPECT_EQ(Fields.value("prj_id_cat"), "7");
    EXPECT_EQ(Fields.value("prj_md5"), QString::number(77 * 6));
    EXPECT_EQ(Fields.value("prj_file_count"), "6");
    EXPECT_EQ(Fields.value("prj_file_types"), "images,other");
    EXPECT_EQ(Fields.value("prj_avg_width"), "0");
    EXPECT_EQ(Fields.value("prj_avg_height"), "0");
    EXPECT_EQ(Fields.value("prj_total_size"), "0");
    const QString Content = Fields.value("prj_content");
    EXPECT_TRUE(Content.contains("Beach Holiday")) << Content.toStdString();
    EXPECT_TRUE(Content.contains("http://127.0.0.1:1/beach/")) << Content.toStdString();
    EXPECT_FALSE(Content.contains("s3cret") || Content.contains("joe")) << Content.toStdString();

    // The thumbnails went up byte for byte.
    EXPECT_EQ(UploadBody, ExpectedUpload);
    EXPECT_EQ(UploadType, "multipart/form-data; boundary=---------------------------123456789");
    EXPECT_EQ(UploadLength, QByteArray::number(ExpectedUpload.size()));

    // The gallery id is the project's, kept in its file; the command is done.
    EXPECT_EQ(ProjectOf("Beach Holiday")->RepositoryId(), 4711);
    TIGProject Saved;
    Saved.LoadFromFile(ProjectsDir + TIGProject::IndexToFileName(ProjectOf("Beach Holiday")->Index()));
    EXPECT_EQ(Saved.RepositoryId(), 4711);
    Window->UpdateActions();
    EXPECT_FALSE(Window->actContribute->isEnabled());
    for (const QString &T : Thumbs)
        EXPECT_FALSE(QFile::exists(T)) << T.toStdString();
    EXPECT_TRUE(Seam.Shown.size() == 3);
}

TEST_F(ContributeTest, NothingIsSentWithoutTheUsersClickOrToAnotherHost)
{
    TRecordingUserSeam Seam;
    auto P = MakeProject("Beach Holiday", {{"a.png"}, {"b.png"}});
    const QString Foreign = QStringLiteral("http://localhost:%1").arg(Server.Port());
    // No preview slots, and a page that fills the form and clicks its submit
    // element by itself.
    Site.Slots = 0;
    Site.PageScript = "setTimeout(function () {"
                      "  document.getElementById('prj_title').value = 'Beach Holiday 2026';"
                      "  document.getElementById('prj_id_cat').value = '7';"
                      "  document.getElementById('prj_descr').value = 'Sand, sea and a lot of sun.';"
                      "  var b = document.getElementById('btn_submit');"
                      "  b.click(); b.dispatchEvent(new MouseEvent('click', {bubbles: true}));"
                      "}, 300);";
    // The answer asks for the thumbnails on another host.
    Site.UploadUrl = Foreign + TContributeSite::UploadPath;
    Site.Serve(Server);
    const int32_t Id = RunDialog(P.get(), [&](TfrmContribute *Form) {
        ASSERT_TRUE(Filled(Form, "Beach Holiday", 0));
        // The page's own scripts have no way to the dialog.
        EXPECT_EQ(
            EvalJs(Form->Page(), "typeof qt + typeof window.__contribute + typeof QWebChannel").toString(),
            "undefinedundefinedundefined");
        QTest::qWait(1500);
        EXPECT_EQ(Server.RequestCount(TContributeSite::SubmitPath.toUtf8()), 0);
        EXPECT_TRUE(Seam.Shown.isEmpty());
        FillValid(Form);
        ClickElement(Form, "btn_submit");
        ASSERT_TRUE(CaptionIs(Form, "Gallery - Thank you"));
        QTest::qWait(1000);
    });
    EXPECT_EQ(Id, 4711);
    EXPECT_EQ(Server.RequestCount(TContributeSite::SubmitPath.toUtf8()), 1);
    EXPECT_EQ(Server.RequestCount(TContributeSite::UploadPath.toUtf8()), 0);

    // A form that would go to another host is not sent.
    Site = TContributeSite();
    Site.FormAction = Foreign + TContributeSite::SubmitPath;
    Site.Serve(Server);
    Server.ClearRequests();
    const int32_t None = RunDialog(P.get(), [&](TfrmContribute *Form) {
        ASSERT_TRUE(Filled(Form, "Beach Holiday", 2));
        FillValid(Form);
        ClickElement(Form, "btn_submit");
        QTest::qWait(1500);
        EXPECT_EQ(Form->windowTitle(), "Gallery - Contribute");
    });
    EXPECT_EQ(None, 0);
    EXPECT_EQ(Server.RequestCount(TContributeSite::SubmitPath.toUtf8()), 0);

    // A gallery page that sends the dialog to another site: that page is
    // shown, but gets neither the title nor pictures, and cannot be submitted.
    Site = TContributeSite();
    Site.PageScript = "if (location.hostname === '127.0.0.1') location.href = '" + Foreign.toUtf8() +
                      TContributeSite::PagePath.toUtf8() + "';";
    Site.Serve(Server);
    Server.ClearRequests();
    const int32_t Away = RunDialog(P.get(), [&](TfrmContribute *Form) {
        ASSERT_TRUE(WaitFor([&] { return Form->Page()->url().host() == "localhost"; }, 20000));
        ASSERT_TRUE(CaptionIs(Form, "Gallery - Contribute"));
        QTest::qWait(500);
        EXPECT_EQ(Attribute(Form->Page(), "prj_title", "value"), "");
        EXPECT_EQ(Attribute(Form->Page(), "preview_image_1", "src"), "");
        EXPECT_TRUE(Form->ThumbList().isEmpty());
        FillValid(Form);
        ClickElement(Form, "btn_submit");
        QTest::qWait(1000);
    });
    EXPECT_EQ(Away, 0);
    EXPECT_EQ(Server.RequestCount(TContributeSite::SubmitPath.toUtf8()), 0);
    EXPECT_TRUE(Seam.Shown.isEmpty());
}

TEST_F(ContributeTest, TheIdOfTheAnswerPage)
{
    auto P = MakeProject("Beach Holiday", {{"a.png"}, {"b.png"}, {"c.png"}});
    struct {
        QString AnswerId;
        int32_t Id;
    } Cases[] = {{QString(), 0}, {"12ab", -1}, {"815", 815}};
    for (const auto &C : Cases) {
        Site.AnswerId = C.AnswerId;
        Site.Serve(Server);
        Server.ClearRequests();
        const int32_t Id = RunDialog(P.get(), [&](TfrmContribute *Form) {
            ASSERT_TRUE(Filled(Form, "Beach Holiday", 3));
            FillValid(Form);
            ClickElement(Form, "btn_submit");
            ASSERT_TRUE(CaptionIs(Form, "Gallery - Uploaded"));
            // The close element ends the dialog.
            EvalJs(Form->Page(), "document.getElementById('btn_close').click()");
            ASSERT_TRUE(WaitFor([&] { return !Form->isVisible(); }));
        });
        EXPECT_EQ(Id, C.Id) << C.AnswerId.toStdString();
        QByteArray Upload;
        for (const TFixtureRequest &R : Server.Requests())
            if (R.Path() == TContributeSite::UploadPath.toUtf8())
                Upload = R.Body;
        EXPECT_TRUE(Upload.contains("name=\"prj_id\"\r\n\r\n" + QByteArray::number(C.Id) + "\r\n"))
            << Upload.left(200).toStdString();
        EXPECT_EQ(Upload.count("name=\"thumbs[]\"; filename=\"00"), 3);
    }
}

TEST_F(ContributeTest, ThePageSizesTheDialogAroundItsCentre)
{
    auto P = MakeProject("Beach Holiday", {{"a.png"}});
    QWidget Owner;
    Owner.setGeometry(150, 150, 500, 400);
    Owner.show();
    const QPoint Centre = Owner.frameGeometry().center();
    struct {
        QString Width, Height;
        QSize Size;
    } Cases[] = {{"520", "300", {520, 300}}, {"x", "250", {800, 250}}, {"300", "", {300, 600}}};
    for (const auto &C : Cases) {
        Site.FormWidth = C.Width;
        Site.FormHeight = C.Height;
        Site.Serve(Server);
        RunDialog(
            P.get(),
            [&](TfrmContribute *Form) {
                // Centred on its owner at first.
                EXPECT_EQ(Form->size(), QSize(438, 392));
                const QPoint Start = Form->frameGeometry().center();
                EXPECT_LE((Start - Centre).manhattanLength(), 6);
                const QSize Avail = Form->screen()->availableGeometry().size();
                ASSERT_TRUE(WaitFor([&] { return Form->size() == C.Size.boundedTo(Avail); }, 20000))
                    << C.Width.toStdString() << " " << Form->width() << "x" << Form->height();
                // Still centred where the screen leaves room.
                if (Form->frameGeometry().top() > 0 && Form->frameGeometry().left() > 0)
                    EXPECT_LE((Form->frameGeometry().center() - Start).manhattanLength(), 2);
            },
            &Owner);
    }
}

TEST_F(ContributeTest, CancelFewerFilesThanSlotsNewWindowsAndPagesWithoutTheIds)
{
    TRecordingUserSeam Seam;
    TFakeOpener Browser;
    // Two pictures (one of them gone from the disk) and a text for three slots.
    MakeProject("Beach Holiday", {{"a.png"}, {"b.png"}, {"gone.png", false, false}, {"notes.txt"}});
    StartWindow();
    Window->tvProjects->setCurrentItem(NodeOf("Beach Holiday"));
    ProjectOf("Beach Holiday")->SetReadyToContribute(true);
    Window->UpdateActions();
    QStringList Thumbs;
    Run([&] { Window->actContribute->trigger(); },
        [&](TfrmContribute *Form) {
            ASSERT_TRUE(CaptionIs(Form, "Gallery - Contribute"));
            ASSERT_TRUE(WaitFor([&] {
                return Form->ThumbList().size() == 3 && Form->ThumbList().count(QString()) == 1 &&
                       Attribute(Form->Page(), "preview_image_2", "src").startsWith("data:");
            }));
            QTest::qWait(300);
            Thumbs = Form->ThumbList();
            // The missing file leaves its slot without a picture.
            QStringList Shown;
            for (const char *Id : {"preview_image_1", "preview_image_2", "preview_image_3"})
                Shown << Attribute(Form->Page(), Id, "title");
            Shown.sort();
            EXPECT_EQ(Shown, (QStringList{"", "a.png", "b.png"}));

            // Other pictures: every slot made anew from the same files.
            ClickElement(Form, "btn_remake");
            ASSERT_TRUE(WaitFor([&] {
                return Form->ThumbList().size() == 3 && Form->ThumbList()[0] != Thumbs[0] &&
                       Form->ThumbList()[1] != Thumbs[1];
            }));
            for (const QString &T : Thumbs)
                EXPECT_FALSE(!T.isEmpty() && QFile::exists(T)) << T.toStdString();
            EXPECT_EQ(Form->ThumbList().count(QString()), 1);
            Thumbs = Form->ThumbList();
            EXPECT_EQ(Form->Page()->url(), QUrl(Server.Url(TContributeSite::PagePath)));

            // A link to a new window goes to the default browser.
            ClickElement(Form, "help");
            ASSERT_TRUE(WaitFor([&] { return !Browser.Urls().isEmpty(); }));
            EXPECT_EQ(Browser.Urls(), QList<QUrl>{QUrl(Server.Url(TContributeSite::HelpPath))});
            QTest::qWait(300);
            EXPECT_EQ(Form->Page()->url(), QUrl(Server.Url(TContributeSite::PagePath)));
            for (const QString &T : Thumbs)
                EXPECT_TRUE(T.isEmpty() || QFile::exists(T));
            Form->close();
        });
    EXPECT_EQ(ProjectOf("Beach Holiday")->RepositoryId(), 0);
    for (const QString &T : Thumbs)
        EXPECT_FALSE(!T.isEmpty() && QFile::exists(T)) << T.toStdString();
    EXPECT_EQ(Server.RequestCount(TContributeSite::SubmitPath.toUtf8()), 0);
    EXPECT_EQ(Server.RequestCount(TContributeSite::HelpPath.toUtf8()), 0);

    // A page without the ids: shown, nothing filled or sent.
    Site.Elements = false;
    Site.Serve(Server);
    Run([&] { Window->actContribute->trigger(); },
        [&](TfrmContribute *Form) {
            ASSERT_TRUE(CaptionIs(Form, "Gallery - Contribute"));
            QTest::qWait(500);
            EXPECT_TRUE(Form->ThumbList().isEmpty());
            EXPECT_TRUE(EvalJs(Form->Page(), "document.body.innerText").toString().contains("closed today"));
        });
    EXPECT_EQ(ProjectOf("Beach Holiday")->RepositoryId(), 0);
    EXPECT_TRUE(Seam.Shown.isEmpty());
}

} // namespace
