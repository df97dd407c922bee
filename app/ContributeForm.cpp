// The gallery dialog: the gallery's contribute page in a web view, driven
// through the ids of its elements.

#include "Contribute.h"

#include "GeneralHelpers.h"
#include "IGClasses.h"
#include "IGGlobal.h"
#include "PLBrowserEngine.h"
#include "PLException.h"
#include "StrList.h"
#include "ThumbCache.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRandomGenerator>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineHttpRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

namespace
{

// This must match the 'preview_image_' test in SlotsScript. GenerateThumbnail reads the slot
// number that follows it.
const QString PreviewPrefix = QStringLiteral("preview_image_");

// The dialog's scripts run in a world of their own: the page's scripts cannot
// reach the channel, and a click counts as the user's only when the browser
// says the event came from the user.
constexpr QWebEngineScript::ScriptWorldId ContributeWorld = QWebEngineScript::ApplicationWorld;

// Without the bundled library, `new QWebChannel` fails and window.__contribute stays unset. The
// page's hooks then do nothing, because each one checks for that object first.
QString ChannelScript()
{
    QString Library;
    QFile F(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (F.open(QIODevice::ReadOnly))
        Library = QString::fromUtf8(F.readAll());
    return Library + QStringLiteral(R"JS(
(function () {
  if (typeof qt !== 'object' || !qt || !qt.webChannelTransport) return;
  new QWebChannel(qt.webChannelTransport, function (channel) {
    window.__contribute = channel.objects.contribute;
  });
})();
)JS");
}

// A script argument list: each value as a JSON literal.
QString JsArgs(const QVariantList &Values)
{
    // Packs the values as a JSON array and strips the brackets, so strings arrive quoted and
    // escaped: {"a", 3} gives "a",3.
    const QByteArray Json = QJsonDocument(QJsonArray::fromVariantList(Values)).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(Json.mid(1, Json.size() - 2));
}

// Fills in the title, gives the step elements their click handlers and reads
// the answer fields; a missing element is skipped. The program owns the clicks
// on these elements (the page's default action never runs), and only the
// user's own click on the submit element submits.
const char *const FillFormScript = R"JS(
(function (title) {
  'use strict';
  var r = {caption: document.title};
  function el(id) { return document.getElementById(id); }
  function call(name, args) {
    var c = window.__contribute;
    if (c && typeof c[name] === 'function') c[name].apply(c, args);
  }
  function hook(id, name, userOnly) {
    var e = el(id);
    if (!e) return false;
    if (!e.__contributeHooked) {
      e.__contributeHooked = true;
      e.addEventListener('click', function (ev) {
        ev.preventDefault();
        if (userOnly && !ev.isTrusted) return;
        call(name, [id]);
      });
    }
    return true;
  }
  var t = el('prj_title');
  if (t) t.value = title;
  hook('btn_submit', 'SubmitForm', true);
  hook('btn_close', 'CloseWindow', false);
  r.remake = hook('btn_remake', 'GenerateThumbnails', false);
  var names = {prj_id: 'prjId', upload_images_url: 'uploadUrl', form_width: 'formWidth', form_height: 'formHeight'};
  for (var id in names) {
    var e = el(id);
    if (e) r[names[id]] = String(e.value);
  }
  return r;
})
)JS";

// The preview slots in document order, at most max of them, each with its
// click handler; returns [id, width, height] for each.
const char *const SlotsScript = R"JS(
(function (max) {
  'use strict';
  var r = [], imgs = document.getElementsByTagName('img');
  for (var i = 0; i < imgs.length && r.length < max; i++) {
    var e = imgs[i];
    if (String(e.id).indexOf('preview_image_') !== 0) continue;
    if (!e.__contributeHooked) {
      e.__contributeHooked = true;
      e.addEventListener('click', function (ev) {
        var s = ev.currentTarget, c = window.__contribute;
        if (c) c.GenerateThumbnail(String(s.id), s.width, s.height);
      });
    }
    r.push([String(e.id), e.width, e.height]);
  }
  return r;
})
)JS";

// A data URL shows the thumbnail without the page fetching any file. A missing id does nothing.
const char *const ShowThumbScript = R"JS(
(function (id, src, w, h, title) {
  var e = document.getElementById(id);
  if (!e) return;
  e.src = src; e.width = w; e.height = h; e.title = title;
})
)JS";

// What the checks read; an element that is missing gives no key.
const char *const ReadFormScript = R"JS(
(function () {
  var r = {};
  var names = {prj_title: 'title', prj_id_cat: 'category', prj_descr: 'description'};
  for (var id in names) {
    var e = document.getElementById(id);
    if (e) r[names[id]] = String(e.value);
  }
  var f = document.getElementById('submit_form');
  if (f instanceof HTMLFormElement) r.action = String(f.action || document.URL);
  return r;
})()
)JS";

// Goes through the prototype so a form field named "submit" cannot shadow the method. A missing
// field is skipped.
const char *const SendFormScript = R"JS(
(function (fields) {
  for (var i = 0; i < fields.length; i++) {
    var e = document.getElementById(fields[i][0]);
    if (e) e.value = fields[i][1];
  }
  var f = document.getElementById('submit_form');
  if (f instanceof HTMLFormElement) HTMLFormElement.prototype.submit.call(f);
})
)JS";

// The cursor is restored on every way out of the enclosing scope.
class TWaitCursor
{
public:
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

// ---------------------------------------------------------------- page

// The dialog's page on the program's profile: web pages only, and a new
// window goes to the user's default browser.
class TContributePage : public QWebEnginePage
{
public:
    explicit TContributePage(QObject *Parent) : QWebEnginePage(TPLBrowserEngine::Profile(), Parent)
    {
        // Paired with PageDestroyed in the destructor.
        TPLBrowserEngine::PageCreated();
        setAudioMuted(true);
        connect(this, &QWebEnginePage::newWindowRequested, this, [](QWebEngineNewWindowRequest &Request) {
            OpenInBrowser(Request.requestedUrl().toString());
        });
    }
    ~TContributePage() override { TPLBrowserEngine::PageDestroyed(); }

protected:
    // The main frame refuses any scheme other than http and https. Subframes refuse only local
    // files, so a data: subframe still loads.
    bool acceptNavigationRequest(const QUrl &Url, NavigationType Type, bool IsMainFrame) override
    {
        const QString Scheme = Url.scheme().toLower();
        if (Scheme != QLatin1String("http") && Scheme != QLatin1String("https") &&
            (IsMainFrame || Url.isLocalFile()))
            return false;
        return QWebEnginePage::acceptNavigationRequest(Url, Type, IsMainFrame);
    }
    // No popup page is ever made here.
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int,
                                  const QString &) override
    {
    }
};

// What the page's elements call; the arguments are the element's id (and a
// preview slot's size).
class TContributeEvents : public QObject
{
    Q_OBJECT
public:
    // Parented to the form, so it lives exactly as long as the dialog. The id argument is ignored
    // by every slot except GenerateThumbnail.
    explicit TContributeEvents(TfrmContribute *Form) : QObject(Form), FForm(Form) {}

public Q_SLOTS:
    void SubmitForm(const QString &) { FForm->SubmitForm(); }
    void CloseWindow(const QString &) { FForm->CloseWindow(); }
    void GenerateThumbnails(const QString &) { FForm->GenerateThumbnails(); }
    void GenerateThumbnail(const QString &Id, int Width, int Height)
    {
        FForm->GenerateThumbnail(Id, Width, Height);
    }

private:
    TfrmContribute *FForm;
};

// ---------------------------------------------------------------- dialog

TfrmContribute::TfrmContribute(TIGProject *Project, QWidget *Parent) : TPLForm(Parent), FProject(Project)
{
    setObjectName(QStringLiteral("frmContribute"));
    setWindowTitle(QStringLiteral("Contribute Project"));
    resize(438, 392);
    // Centres the dialog on its parent's frame.
    if (Parent)
        move(Parent->frameGeometry().center() - rect().center());

    auto *Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    WB = new QWebEngineView(this);
    WB->setObjectName(QStringLiteral("WB"));
    Layout->addWidget(WB);
    // Parented to the view, so deleting WB deletes the page too.
    FPage = new TContributePage(WB);
    FPage->setObjectName(QStringLiteral("pgContribute"));

    FEvents = new TContributeEvents(this);
    FChannel = new QWebChannel(this);
    FChannel->registerObject(QStringLiteral("contribute"), FEvents);
    // The channel is bound to ContributeWorld, so the page's own main-world scripts see no
    // transport.
    FPage->setWebChannel(FChannel, ContributeWorld);
    QWebEngineScript Script;
    Script.setName(QStringLiteral("contribute-channel"));
    Script.setSourceCode(ChannelScript());
    // Runs at document creation on each navigation, so __contribute is set up before the page's
    // hooks need it. It runs in the main frame only.
    Script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    Script.setWorldId(ContributeWorld);
    Script.setRunsOnSubFrames(false);
    FPage->scripts().insert(Script);
    WB->setPage(FPage);
    // Every finished load, upload answers included, passes through WBDocumentComplete.
    connect(FPage, &QWebEnginePage::loadFinished, this, &TfrmContribute::WBDocumentComplete);

    tmStart = new QTimer(this);
    tmStart->setObjectName(QStringLiteral("tmStart"));
    tmStart->setSingleShot(true);
    // The timer fires only once exec() runs its event loop, so ShowContribute's GetProjectInfo is
    // done before the first load.
    tmStart->setInterval(100);
    connect(tmStart, &QTimer::timeout, this, &TfrmContribute::tmStartTimer);
    tmStart->start();
}

TfrmContribute::~TfrmContribute()
{
    // Script answers still on their way find the dialog gone.
    FClosingDown = true;
    // Stops loadFinished from reaching a dialog that is half destroyed.
    disconnect(FPage, nullptr, this, nullptr);
    FPage->setWebChannel(nullptr);
    // The page goes with its view, before the channel it was given.
    delete WB;
    WB = nullptr;
    FPage = nullptr;
    // Removes the temporary thumbnail files last, after no script can use them.
    DeletePreviewImage();
}

QUrl TfrmContribute::ContributeUrl()
{
    return QUrl(MakerSiteUrls.value(0)).resolved(QUrl(QStringLiteral("/contribute/")));
}

bool TfrmContribute::IsGalleryUrl(const QUrl &Url)
{
    const QUrl Site(MakerSiteUrls.value(0));
    const QString Scheme = Site.scheme().toLower();
    // Ports are compared with their defaults, so a URL with or without ":443" on https matches. An
    // empty site host, or any user info in Url, gives false.
    const int DefaultPort = Scheme == QLatin1String("https") ? 443 : 80;
    return Url.isValid() && !Site.host().isEmpty() && Url.scheme().toLower() == Scheme &&
           Url.host().compare(Site.host(), Qt::CaseInsensitive) == 0 &&
           Url.port(DefaultPort) == Site.port(DefaultPort) && Url.userInfo().isEmpty();
}

QWebEnginePage *TfrmContribute::Page() const
{
    return FPage;
}

void TfrmContribute::RunScript(const QString &Script, std::function<void(const QVariant &)> Done)
{
    if (!FPage || FClosingDown)
        return;
    // The page may have moved on since the step began: scripts touch
    // documents of the gallery only, and an answer from another gives nothing.
    QUrl Origin =
        QUrl(MakerSiteUrls.value(0))
            .adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    // location.origin leaves out a default port, so it is dropped here for the comparison to
    // match.
    if (Origin.port() == (Origin.scheme() == QLatin1String("https") ? 443 : 80))
        Origin.setPort(-1);
    const QString Guarded =
        QStringLiteral("(function () { if (location.origin !== %1) return null; return (%2); })()")
            .arg(JsArgs({Origin.toString(QUrl::FullyEncoded)}), Script);
    QPointer<TfrmContribute> Self(this);
    // The guard returns null on a foreign page, and a script returning nothing gives an invalid
    // value. Done is called in neither case, nor after the dialog is gone (the QPointer check).
    FPage->runJavaScript(Guarded, ContributeWorld, [Self, Done](const QVariant &Result) {
        if (Self && !Self->FClosingDown && Done && Result.isValid() && !Result.isNull())
            Done(Result);
    });
}

void TfrmContribute::GetProjectInfo()
{
    int32_t Count = 0, AvgW = 0, AvgH = 0;
    TProjectFileKinds Types;
    GetProjectStatistics(FProject, Count, AvgW, AvgH, Types);
    FFavs = 0;
    if (TFileList *Files = FProject ? FProject->FileList() : nullptr)
        for (int i = 0; i < Files->Count(); ++i)
            FFavs += Files->GetIsFav(i) ? 1 : 0;
    // Empty averages when no file was counted, which makes ContributeMd5 fall back to 77.
    FAvgW = Count <= 0 ? QString() : QString::number(AvgW);
    FAvgH = Count <= 0 ? QString() : QString::number(AvgH);
    FFileTypes = ProjectFileKindsText(Types);
    // The number of preview slots to fill. GenerateThumbnails restores FImgCount from this value.
    FSaveImgCount = Count;
}

void TfrmContribute::tmStartTimer()
{
    tmStart->stop();
    FPage->load(ContributeUrl());
}

void TfrmContribute::WBDocumentComplete(bool Ok)
{
    // Cleared first, so a failed or foreign load stops any step whose script answer is still on
    // its way.
    FGalleryPage = false;
    if (!Ok || FClosingDown)
        return;
    setWindowTitle(FPage->title());
    // Pages of other sites are shown, never driven: they get neither the
    // project's text nor its pictures.
    FGalleryPage = IsGalleryUrl(FPage->url());
    if (FGalleryPage)
        FillForm();
}

void TfrmContribute::FillForm()
{
    const QString Title = FProject ? FProject->Title() : QString();
    // The title is passed as a JSON literal, so quotes in it cannot break the script.
    RunScript(QString::fromUtf8(FillFormScript) + QLatin1Char('(') + JsArgs({Title}) + QLatin1Char(')'),
              [this](const QVariant &Result) { FormFilled(Result.toMap()); });
}

void TfrmContribute::FormFilled(const QVariantMap &Info)
{
    if (!FGalleryPage)
        return;
    setWindowTitle(Info.value(QStringLiteral("caption")).toString());
    // The page offers a remake element, so its slots are filled now.
    if (Info.value(QStringLiteral("remake")).toBool())
        GenerateThumbnails();
    if (Info.contains(QStringLiteral("prjId"))) {
        bool Ok = false;
        const int32_t Id = Info.value(QStringLiteral("prjId")).toString().trimmed().toInt(&Ok);
        // A non-numeric id becomes -1, and ShowContribute returns that value.
        FProjectId = Ok ? Id : -1;
    }
    if (Info.contains(QStringLiteral("uploadUrl"))) {
        FUploadUrl = Info.value(QStringLiteral("uploadUrl")).toString();
        // UploadImages acts only if a submit came first.
        UploadImages();
    }
    const bool HasW = Info.contains(QStringLiteral("formWidth"));
    const bool HasH = Info.contains(QStringLiteral("formHeight"));
    if (HasW || HasH) {
        bool Ok = false;
        int W = width(), H = height();
        if (HasW) {
            W = Info.value(QStringLiteral("formWidth")).toString().trimmed().toInt(&Ok);
            // A value that does not parse falls back to 800 (600 for the height below).
            if (!Ok)
                W = 800;
        }
        if (HasH) {
            H = Info.value(QStringLiteral("formHeight")).toString().trimmed().toInt(&Ok);
            if (!Ok)
                H = 600;
        }
        // A page cannot make the dialog larger than the screen or vanish.
        const QScreen *Screen = screen() ? screen() : QGuiApplication::primaryScreen();
        const QSize Avail = Screen ? Screen->availableGeometry().size() : QSize(W, H);
        // For example, a formWidth of 5000 on a 1920-pixel-wide screen gives 1920.
        W = std::clamp(W, 100, std::max(100, Avail.width()));
        H = std::clamp(H, 100, std::max(100, Avail.height()));
        const QSize Old = size();
        resize(W, H);
        // Keeps the centre in place: growing from 438 to 638 moves the dialog 100 pixels left.
        move(x() - (W - Old.width()) / 2, y() - (H - Old.height()) / 2);
        KeepFormOnScreen(this);
    }
}

void TfrmContribute::GenerateThumbnails()
{
    if (!FGalleryPage)
        return;
    TFileList *Files = FProject ? FProject->FileList() : nullptr;
    // Every file is unused again.
    FUsed = QBitArray(Files ? Files->Count() : 0);
    // GenerateThumbnail lowers FImgCount for missing files, so each new round starts from the
    // saved count.
    FImgCount = FSaveImgCount;
    RunScript(QString::fromUtf8(SlotsScript) + QLatin1Char('(') + QString::number(std::max(FImgCount, 0)) +
                  QLatin1Char(')'),
              [this](const QVariant &Result) { PlaceThumbnails(Result.toList()); });
}

void TfrmContribute::PlaceThumbnails(const QVariantList &Slots)
{
    // Never more slots than the allowed thumbnails: with 8 slots and FImgCount 5, only 5 are
    // filled.
    const int Count = int(std::min<qsizetype>(Slots.size(), std::max(FImgCount, 0)));
    // Slots that are gone take their pictures with them.
    while (FThumbList.size() > Count) {
        const QString Old = FThumbList.takeLast();
        if (!Old.isEmpty())
            QFile::remove(Old);
    }
    while (FThumbList.size() < Count)
        FThumbList << QString();
    // No slot: nothing to show, and the form waits for the user.
    TWaitCursor Wait;
    for (int i = 0; i < Count; ++i) {
        const QVariantList Slot = Slots[i].toList();
        GenerateThumbnail(Slot.value(0).toString(), Slot.value(1).toInt(), Slot.value(2).toInt());
    }
}

void TfrmContribute::GenerateThumbnail(const QString &Id, int Width, int Height)
{
    TFileList *Files = FProject ? FProject->FileList() : nullptr;
    if (FImgCount <= 0 || !FGalleryPage || !Files || !Id.startsWith(PreviewPrefix))
        return;
    bool Ok = false;
    // "preview_image_3" gives N = 3, which is stored in FThumbList[2]. At most 10 digits are read.
    int N = Id.mid(PreviewPrefix.size(), 10).toInt(&Ok);
    if (!Ok)
        N = 0;
    if (N < 1 || N > FImgCount || N > FThumbList.size())
        return;
    int S = std::max(Width, Height);
    // Every thumbnail uses the largest slot seen so far: after a 120x90 slot, an 80x80 slot is
    // drawn at 120.
    if (FMaxSize > S)
        S = FMaxSize;
    else
        FMaxSize = S;
    const QString Folder = TempFolder();
    if (Folder.isEmpty() || !CreateFolderPath(Folder + QStringLiteral("Pelmora")))
        return;
    const QString Path = Folder + QStringLiteral("Pelmora/") + RandomText(16) + QStringLiteral(".jpg");
    if (FUsed.size() != Files->Count())
        FUsed.resize(Files->Count());

    while (true) {
        if (Files->Count() == 0)
            return;
        int Index = QRandomGenerator::global()->bounded(Files->Count());
        // While favourites remain, the first unused favourite in list order replaces the random
        // pick.
        if (FFavs > 0) {
            for (int i = 0; i < Files->Count(); ++i)
                if (Files->GetIsFav(i) && !FUsed.testBit(i)) {
                    Index = i;
                    --FFavs;
                    break;
                }
        }
        const QString File = Files->Strings(Index);
        // Non-media files are marked used so they are never picked.
        if (!FUsed.testBit(Index) && !IsMediaFile(File))
            FUsed.setBit(Index);
        // With every file used, the slot keeps its current picture.
        if (FUsed.count(true) == FUsed.size())
            return;
        if (!FUsed.testBit(Index) && !QFileInfo::exists(File)) {
            FUsed.setBit(Index);
            // With every media file gone the slots keep their pictures.
            if (--FImgCount <= 0)
                return;
        }
        // An already used pick means try again.
        if (FUsed.testBit(Index))
            continue;
        FUsed.setBit(Index);
        const QImage Thumb = MakeThumbnail(File, S, S);
        // The file stays marked, so a file that fails is not retried.
        if (Thumb.isNull())
            continue;
        // The JPEG at quality 85 is both written to the temporary file, which is uploaded later,
        // and sent inline as base64.
        QByteArray Jpeg;
        QBuffer Buffer(&Jpeg);
        Buffer.open(QIODevice::WriteOnly);
        QImageWriter Writer(&Buffer, "jpg");
        Writer.setQuality(85);
        QFile Out(Path);
        if (!Writer.write(Thumb) || !Out.open(QIODevice::WriteOnly) || Out.write(Jpeg) != Jpeg.size()) {
            Out.close();
            // A partial file is removed, and the slot keeps its old picture.
            QFile::remove(Path);
            return;
        }
        Out.close();
        RunScript(
            QString::fromUtf8(ShowThumbScript) + QLatin1Char('(') +
            JsArgs({Id, QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(Jpeg.toBase64()),
                    Thumb.width(), Thumb.height(), QFileInfo(File).fileName()}) +
            QLatin1Char(')'));
        const QString Old = FThumbList[N - 1];
        FThumbList[N - 1] = Path;
        // The slot's previous temporary file is deleted once the new one replaces it.
        if (!Old.isEmpty() && Old != Path)
            QFile::remove(Old);
        return;
    }
}

void TfrmContribute::SubmitForm()
{
    if (!FGalleryPage)
        return;
    // The fields are read first; the checks run in SubmitChecked.
    RunScript(QString::fromUtf8(ReadFormScript),
              [this](const QVariant &Result) { SubmitChecked(Result.toMap()); });
}

void TfrmContribute::SubmitChecked(const QVariantMap &Values)
{
    if (!FGalleryPage)
        return;
    auto Refuse = [this](const QString &Text, const QString &Id) {
        ShowErrorBox(Text);
        WB->setFocus();
        RunScript(QStringLiteral("(function(){var e=document.getElementById(%1);if(e)e.focus();})()")
                      .arg(JsArgs({Id})));
    };
    const QString TitleKey = QStringLiteral("title"), CategoryKey = QStringLiteral("category"),
                  DescriptionKey = QStringLiteral("description");
    // Only fields present on the page are checked: a trimmed title of at least 5 characters, a
    // non-zero integer category, and a description of at least 15 characters.
    if (Values.contains(TitleKey) && Values.value(TitleKey).toString().trimmed().size() < 5)
        return Refuse(QStringLiteral("Please fill in the project title."), QStringLiteral("prj_title"));
    if (Values.contains(CategoryKey)) {
        bool Ok = false;
        const int Category = Values.value(CategoryKey).toString().trimmed().toInt(&Ok);
        if (!Ok || Category == 0)
            return Refuse(QStringLiteral("Please select category."), QStringLiteral("prj_id_cat"));
    }
    if (Values.contains(DescriptionKey) && Values.value(DescriptionKey).toString().trimmed().size() < 15)
        return Refuse(QStringLiteral("Please fill in the project description."), QStringLiteral("prj_descr"));
    // The project's text goes only to the gallery.
    if (!Values.contains(QStringLiteral("action")) ||
        !IsGalleryUrl(FPage->url().resolved(QUrl(Values.value(QStringLiteral("action")).toString()))))
        return;

    TFileList *Files = FProject->FileList();
    // The current file count, which can differ from the count that GetProjectStatistics gave.
    const int32_t FileCount = Files ? Files->Count() : 0;
    const QVariantList Fields = {
        QVariantList{QStringLiteral("prj_content"), GetProjectContent(FProject)},
        QVariantList{QStringLiteral("prj_md5"), QString::number(ContributeMd5(FAvgW, FAvgH, FileCount))},
        QVariantList{QStringLiteral("prj_file_types"), FFileTypes},
        QVariantList{QStringLiteral("prj_file_count"), QString::number(FileCount)},
        QVariantList{QStringLiteral("prj_avg_width"), FAvgW},
        QVariantList{QStringLiteral("prj_avg_height"), FAvgH},
        QVariantList{QStringLiteral("prj_total_size"),
                     QString::number(ContributeTotalSizeMiB(FProject->TotalFileSize()))},
    };
    // Set before sending, so the upload request on the answer page is honoured.
    FSubmitted = true;
    RunScript(QString::fromUtf8(SendFormScript) + QLatin1Char('(') + JsArgs({QVariant(Fields)}) +
              QLatin1Char(')'));
}

void TfrmContribute::UploadImages()
{
    // Thumbnails go out once per submit the user made, and only to the gallery.
    const QUrl Url = FPage->url().resolved(QUrl(FUploadUrl));
    if (!FSubmitted || FUploadUrl.isEmpty() || !IsGalleryUrl(Url))
        return;
    // Cleared at once, so reloading the answer page sends nothing more.
    FSubmitted = false;
    QByteArray Body;
    try {
        // One "thumbs[]" part for each slot entry; an empty entry goes out as an empty part.
        Body = UploadFilesBody({QStringLiteral("prj_id")}, {QString::number(FProjectId)},
                               QStringList(FThumbList.size(), QStringLiteral("thumbs[]")), FThumbList);
    } catch (const Exception &E) {
        ShowErrorBox(E.Message());
        return;
    }
    QWebEngineHttpRequest Request(Url, QWebEngineHttpRequest::Post);
    Request.setPostData(Body);
    // The engine adds the Content-Length of the body itself (a request that
    // names it is refused).
    Request.setHeader("Content-Type", "multipart/form-data; boundary=" + UploadBoundary);
    // Loading the POST navigates the page, and its answer passes through WBDocumentComplete again.
    FPage->load(Request);
}

void TfrmContribute::CloseWindow()
{
    // Ends exec() in ShowContribute.
    accept();
}

void TfrmContribute::DeletePreviewImage()
{
    for (const QString &Path : std::as_const(FThumbList))
        if (!Path.isEmpty() && QFileInfo::exists(Path))
            QFile::remove(Path);
    FThumbList.clear();
}

int32_t ShowContribute(TIGProject *Project, QWidget *Parent)
{
    TfrmContribute Form(Project, Parent);
    // Must run before exec(), whose event loop starts the timer's first load.
    Form.GetProjectInfo();
    Form.exec();
    return Form.ProjectId();
}

#include "ContributeForm.moc"
