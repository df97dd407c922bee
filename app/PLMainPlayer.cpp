// Navigation through the file list, the slideshow, the full-screen view and
// the media player of the preview pane.

#include "PLMain.h"

#include "FileListView.h"
#include "FullScreen.h"
#include "GeneralHelpers.h"
#include "IGGlobalSettings.h"
#include "MediaProbe.h"
#include "PropImage.h"
#include "SysIcons.h"
#include "VideoThumbnail.h"
#include "VideoTiming.h"
#include "VideoWindow.h"
#include "ZTreeView.h"

#include <QAction>
#include <QActionGroup>
#include <QAudioDevice>
#include <QAudioOutput>
#include <QBoxLayout>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGroupBox>
#include <QLabel>
#include <QMediaDevices>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QMenu>
#include <QMovie>
#include <QRandomGenerator>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QSplitter>
#include <QStyle>
#include <QThreadPool>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtConcurrent>
#include <cmath>

// ---------------------------------------------------------------- actions

void TfrmPelmora::CreatePreviewActions()
{
    auto Make = [this](QAction *&A, const char *Name, const QString &Caption, std::function<void()> Fn,
                       bool Checkable = false) {
        A = NewAction(Name, Caption, std::move(Fn));
        A->setCheckable(Checkable);
    };
    Make(actPrevImage, "actPrevImage", QStringLiteral("Previous"), [this] { NextImage(moPrevious, true); });
    Make(actNextImage, "actNextImage", QStringLiteral("Next"), [this] { NextImage(moNext, true); });
    Make(actPrevFolder, "actPrevFolder", QStringLiteral("Previous Folder"),
         [this] { NextImage(moPrevFolder, false); });
    Make(actNextFolder, "actNextFolder", QStringLiteral("Next Folder"),
         [this] { NextImage(moNextFolder, false); });
    actPrevImage->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
    actNextImage->setIcon(style()->standardIcon(QStyle::SP_ArrowForward));
    Make(
        actSlideshow, "actSlideshow", QStringLiteral("&Slideshow Mode"), [this] { actSlideshowExecute(); },
        true);
    Make(
        actFullscreen, "actFullscreen", QStringLiteral("FullScreen Mode"), [this] { actFullscreenExecute(); },
        true);
    Make(
        actFit, "actFit", QStringLiteral("Shrink"), [this] { actFitExecute(); }, true);
    actSlideshow->setIcon(style()->standardIcon(QStyle::SP_MediaSeekForward));
    actFullscreen->setIcon(style()->standardIcon(QStyle::SP_TitleBarMaxButton));
    actFit->setIcon(style()->standardIcon(QStyle::SP_TitleBarNormalButton));
    actFit->setChecked(true);
    sbxImage->setWidgetResizable(true);
    imgPreview->SetProportional(true);
    for (QAction *A : {actPrevImage, actNextImage, actSlideshow, actFullscreen, actFit})
        ToolBar2->addAction(A);

    connect(PreviewTimer, &QTimer::timeout, this, [this] {
        if (!FClosing)
            PreviewTimerTimer();
    });
    SlideshowTimer = new QTimer(this);
    SlideshowTimer->setObjectName(QStringLiteral("SlideshowTimer"));
    SlideshowTimer->setInterval(5000);
    connect(SlideshowTimer, &QTimer::timeout, this, [this] {
        if (!FClosing)
            SlideshowTimerTimer();
    });

    pmVideoZoom = new QMenu(this);
    pmVideoZoom->setObjectName(QStringLiteral("pmVideoZoom"));
    auto *ZoomGroup = new QActionGroup(this);
    const std::pair<const char *, int> Zooms[] = {
        {"&Fit Window", 0}, {"50%", 50}, {"100%", 100}, {"200%", 200}};
    for (const auto &[Caption, Tag] : Zooms) {
        QAction *A = pmVideoZoom->addAction(QString::fromLatin1(Caption));
        A->setObjectName(QStringLiteral("miVideoZoom%1").arg(Tag));
        A->setCheckable(true);
        A->setData(Tag);
        ZoomGroup->addAction(A);
        connect(A, &QAction::triggered, this, [this, Tag = Tag] {
            if (!FClosing)
                VideoZoomClick(Tag);
        });
        FVideoZoomItems << A;
    }
    btnVideoZoom->setMenu(pmVideoZoom);

    connect(btnPlayerStartOrPause, &QToolButton::clicked, this, [this] {
        if (!FClosing)
            btnPlayerStartOrPauseClick();
    });
    connect(tbMediaPos, &QSlider::valueChanged, this, [this](int Value) {
        if (!FClosing)
            tbMediaPosChange(Value);
    });
    connect(tbMediaVol, &QSlider::valueChanged, this, [this](int Value) {
        if (!FClosing)
            tbMediaVolChange(Value);
    });
    connect(cbAutoPlayAudioVideo, &QCheckBox::clicked, this, [this](bool On) {
        if (!FClosing)
            AutoPlayAudioVideo = On;
    });
    frmFullScreen = std::make_unique<TfrmFullScreen>(this);
}

void TfrmPelmora::UpdatePreviewActions()
{
    QTreeWidgetItem *Node = tvProjects->currentItem();
    const bool ListShown = (IsProjectNode(Node) || IsArchiveNode(Node)) && FFileList->Count() > 0;
    const bool Navigate = ListShown || FullScreenShowing();
    for (QAction *A : {actNextImage, actPrevImage, actNextFolder, actPrevFolder})
        A->setEnabled(Navigate);
    const bool Show =
        FullScreenShowing() || (ListShown && (FCurrentFileType == ftImage || FCurrentFileType == ftVideo ||
                                              FCurrentFileType == ftAudio));
    actFullscreen->setEnabled(Show);
    actSlideshow->setEnabled(Show);
}

// ---------------------------------------------------------------- navigation

int TfrmPelmora::NavigationRow() const
{
    const QList<int> Selected = lvImages->SelectedRows();
    if (!Selected.isEmpty())
        return Selected.first();
    return lvImages->FocusedRow();
}

void TfrmPelmora::NextImage(TMoveOrder Order, bool Loop)
{
    const int Count = FFileList->Count();
    if (Count <= 0)
        return;
    int Current = NavigationRow();
    if (Current >= Count)
        Current = -1;
    auto FolderOf = [this](int Row) { return QFileInfo(FFileList->Strings(Row)).path(); };
    int Target = -1;
    switch (Order) {
    case moNext:
        Target = Current < Count - 1 ? Current + 1 : (Loop ? 0 : Current);
        break;
    case moPrevious:
        Target = Current < 0 ? Count - 1 : Current > 0 ? Current - 1 : (Loop ? Count - 1 : 0);
        break;
    case moRandom:
        Target = int(QRandomGenerator::global()->bounded(Count));
        break;
    case moFirst:
        Target = 0;
        break;
    case moLast:
        Target = Count - 1;
        break;
    case moNextFolder:
    case moPrevFolder: {
        if (Current < 0)
            return;
        // Folders that differ only in letter case are different folders here.
        const QString Folder = FolderOf(Current);
        if (Order == moNextFolder) {
            for (int i = Current + 1; i < Count && Target < 0; ++i)
                if (FolderOf(i) != Folder)
                    Target = i;
        } else {
            for (int i = Current - 1; i >= 0 && Target < 0; --i)
                if (FolderOf(i) != Folder)
                    Target = i;
        }
        if (Target < 0)
            return;
        break;
    }
    }
    if (Target < 0)
        return;
    const QModelIndex To = lvImages->Model()->index(Target, 0);
    if (Current >= 0)
        lvImages->Selection()->select(lvImages->Model()->index(Current, 0),
                                      QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    lvImages->Selection()->setCurrentIndex(To, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    lvImages->CurrentView()->scrollTo(To);
}

bool TfrmPelmora::WheelHandler(TMoveOrder Order, QWidget *Target)
{
    if (Target != imgPreview && Target != VideoWindow && Target != panPlayer)
        return false;
    NextImage(Order, false);
    FocusFileList();
    return true;
}

// ---------------------------------------------------------------- slideshow

void TfrmPelmora::actSlideshowExecute()
{
    if (actSlideshow->isChecked()) {
        if (lvImages->SelectedCount() == 0)
            NextImage(moNext, false);
        SlideshowTimer->start();
        if (!actFullscreen->isChecked())
            actFullscreen->trigger();
    } else {
        SlideshowTimer->stop();
    }
}

void TfrmPelmora::SlideshowTimerTimer()
{
    NextImage(TMoveOrder(std::clamp(SlideshowOrder, 0, 2)), false);
}

void TfrmPelmora::SetSlideshowInterval(int Msec)
{
    if (SlideshowTimer)
        SlideshowTimer->setInterval(std::max(1, Msec));
}

// ---------------------------------------------------------------- full screen

void TfrmPelmora::actFullscreenExecute()
{
    const bool Enter = actFullscreen->isChecked();
    if (FCurrentFileType == ftError && !FullScreenShowing() && Enter) {
        actFullscreen->setChecked(false);
        return;
    }
    if (Enter == FullScreenShowing())
        return;
    QAction *DropBasket = findChild<QAction *>(QStringLiteral("actShowDropBasket"));
    QWidget *Basket = findChild<QWidget *>(QStringLiteral("frmDropBasket"));
    if (Enter) {
        if (DropBasket && DropBasket->isChecked() && Basket)
            Basket->hide();
        SetPreviewColor(Qt::black);
        sbxImage->setParent(frmFullScreen.get());
        FNavAtTop = false;
        panPlayerNav->move(0, -panPlayerNav->height());
        if (QScreen *Screen = screen())
            frmFullScreen->setGeometry(Screen->geometry());
        frmFullScreen->showFullScreen();
        sbxImage->setGeometry(frmFullScreen->rect());
        sbxImage->show();
        panPlayerNav->resize(frmFullScreen->width(), panPlayerNav->height());
        hide();
        frmFullScreen->activateWindow();
        frmFullScreen->setFocus();
        if ((FCurrentFileType == ftVideo || FCurrentFileType == ftAudio) && panPlayer->isVisible()) {
            const bool Paused = FMovie ? FMovie->state() != QMovie::Running
                                       : FPlayer && FPlayer->playbackState() != QMediaPlayer::PlayingState;
            if (Paused)
                btnPlayerStartOrPause->click();
        }
    } else {
        SetPreviewColor(palette().color(QPalette::Dark));
        if (actSlideshow->isChecked()) {
            actSlideshow->setChecked(false);
            SlideshowTimer->stop();
        }
        sbxImage->setParent(panPreviewBody);
        sbxImage->lower();
        sbxImage->setGeometry(panPreviewBody->rect());
        sbxImage->show();
        FNavAtTop = true;
        show();
        activateWindow();
        frmFullScreen->close();
        if (DropBasket && DropBasket->isChecked() && Basket)
            Basket->show();
    }
    panPlayer->setGeometry(sbxImage->rect());
    UpdateVideoWindow();
    AdjustImagePosition();
    if (!panPlayer->isVisible())
        PreviewTimer->start();
    PlacePreviewPanels();
}

// ---------------------------------------------------------------- player

QString TfrmPelmora::FormatDuration(int64_t Us)
{
    if (Us < 0)
        return QStringLiteral("N/A");
    const int64_t Seconds = Us / 1000000;
    return QString::asprintf("%.2d:%.2d:%.2d", int(Seconds / 3600), int(Seconds / 60 % 60),
                             int(Seconds % 60));
}

QRect TfrmPelmora::VideoWindowRect(int VideoW, int VideoH, int Zoom, int AreaW, int AreaH, int BarTop)
{
    // A stream without a known frame size fits the area.
    if (Zoom <= 0 || VideoW <= 0 || VideoH <= 0 || AreaW <= 0 || AreaH <= 0)
        return QRect(0, BarTop, std::max(0, AreaW), std::max(0, AreaH));
    int64_t W = int64_t(VideoW) * Zoom / 100;
    int64_t H = int64_t(VideoH) * Zoom / 100;
    if (W <= 0 || H <= 0)
        return QRect(0, BarTop, AreaW, AreaH);
    if (W > AreaW) {
        H = H * AreaW / W;
        W = AreaW;
    }
    if (H > AreaH) {
        W = H > 0 ? W * AreaH / H : W;
        H = AreaH;
    }
    return QRect(int((AreaW - W) / 2), int((AreaH - H) / 2) + BarTop, int(W), int(H));
}

void TfrmPelmora::UpdateVideoWindow()
{
    if (FCurrentFileType != ftVideo && FCurrentFileType != ftAudio)
        return;
    int Zoom = VideoZoom;
    if (FCurrentFileType == ftAudio) {
        FVideoW = FVideoH = 500;
        Zoom = 0;
    }
    const bool BarShown = panPlayerNav->isVisible() && FNavAtTop;
    if (FNavAtTop)
        panPlayerNav->setGeometry(0, 0, panPlayer->width(), panPlayerNav->sizeHint().height());
    const int Bar = BarShown ? panPlayerNav->height() : 0;
    VideoWindow->setGeometry(
        VideoWindowRect(FVideoW, FVideoH, Zoom, panPlayer->width(), panPlayer->height() - Bar, Bar));
}

void TfrmPelmora::FitPlayerNav()
{
    auto *Layout = qobject_cast<QBoxLayout *>(panPlayerNav->layout());
    if (!Layout)
        return;
    // The most needed first; play always stays, and the position bar takes
    // what the others leave.
    QWidget *const Optional[] = {tbMediaPos,   lblMediaTime, tbMediaVol,
                                 btnVideoZoom, lblMediaVol,  cbAutoPlayAudioVideo};
    const QMargins M = Layout->contentsMargins();
    const int Spacing = std::max(0, Layout->spacing());
    int Used = M.left() + M.right() + btnPlayerStartOrPause->sizeHint().width();
    bool Fits = true;
    for (QWidget *W : Optional) {
        const int Width = W == tbMediaPos ? std::max(40, tbMediaPos->minimumSizeHint().width())
                                          : std::max(W->minimumWidth(), W->sizeHint().width());
        Fits = Fits && Used + Spacing + Width <= panPlayerNav->width();
        if (Fits)
            Used += Spacing + Width;
        W->setVisible(Fits);
    }
}

void TfrmPelmora::EnsurePlayer()
{
    if (FPlayer)
        return;
    // The GStreamer backend works without an audio device; the others need one.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "gstreamer");
    FPlayer = new QMediaPlayer(this);
    FPlayer->setObjectName(QStringLiteral("FFPlayer"));
    FAudioOutput = new QAudioOutput(QMediaDevices::defaultAudioOutput(), this);
    FAudioOutput->setVolume(float(tbMediaVol->value() / 128.0));
    FPlayer->setAudioOutput(FAudioOutput);
    FPlayer->setVideoSink(VideoWindow->Sink());
    connect(FPlayer, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus Status) {
        if (FClosing)
            return;
        FMediaStatus = Status;
        if (Status == QMediaPlayer::EndOfMedia) {
            // The end rewinds the media, which stays ready to play again.
            FPlayer->setPosition(0);
            FPlayer->pause();
            FFPlayerPosition(0);
            SetPlayButtonImage(false);
        } else if ((Status == QMediaPlayer::LoadedMedia || Status == QMediaPlayer::BufferedMedia) &&
                   !FMediaOpened) {
            FMediaOpened = true;
            const QSize Size = FPlayer->metaData().value(QMediaMetaData::Resolution).toSize();
            const qint64 Ms = FPlayer->duration();
            FFPlayerFileOpen(Ms > 0 ? Ms * 1000 : -1, Size.width(), Size.height());
        }
    });
    connect(
        FPlayer, &QMediaPlayer::errorOccurred, this,
        [this](QMediaPlayer::Error Error, const QString &Message) {
            if (!FClosing)
                PlayerError(Error, Message);
        },
        Qt::QueuedConnection);
    connect(FPlayer, &QMediaPlayer::durationChanged, this, [this](qint64 Ms) {
        if (FClosing || !FMediaOpened)
            return;
        FDuration = Ms > 0 ? Ms * 1000 : 0;
        tbMediaPos->setEnabled(FDuration > 0);
        FFPlayerPosition(FPlayer->position() * 1000);
    });
    connect(FPlayer, &QMediaPlayer::positionChanged, this, [this](qint64 Ms) {
        if (!FClosing && FMediaOpened)
            FFPlayerPosition(Ms * 1000);
    });
    connect(FPlayer, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState State) {
        if (FClosing)
            return;
        if (State == QMediaPlayer::PlayingState) {
            if (AutoPlayAudioVideo || !FOpeningMedia)
                SetPlayButtonImage(true);
        } else {
            SetPlayButtonImage(false);
        }
    });
    // The sink raises its frame signal while it holds its own lock: the size
    // is taken from the frame, and handled after the signal returns.
    connect(
        VideoWindow->Sink(), &QVideoSink::videoFrameChanged, this,
        [this](const QVideoFrame &Frame) {
            const QSize Size = Frame.size();
            if (FClosing || FCurrentFileType != ftVideo || FAnimatedGif || Size.isEmpty())
                return;
            // Frames of the clip shown before may still be on their way
            // until this one has opened: only then does a frame tell its size.
            const bool Changed = Size != QSize(FVideoW, FVideoH);
            const bool Learnt = FMediaOpened && !FVideoSizeKnown;
            if (!Changed && !Learnt)
                return;
            FVideoW = Size.width();
            FVideoH = Size.height();
            FVideoSizeKnown = FVideoSizeKnown || FMediaOpened;
            UpdateImageInfo();
            if (Changed)
                UpdateVideoWindow();
        },
        Qt::QueuedConnection);
}

void TfrmPelmora::SetPlayButtonImage(bool Playing)
{
    btnPlayerStartOrPause->setProperty("image", Playing ? "media_pause" : "media_play");
    btnPlayerStartOrPause->setIcon(
        style()->standardIcon(Playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
}

void TfrmPelmora::OpenMedia(const QString &FileName, bool Paused)
{
    HidePlayer();
    panPlayerNav->setVisible(!FAnimatedGif);
    panPlayer->setGeometry(sbxImage->rect());
    panPlayer->show();
    panPlayer->raise();
    FOpeningMedia = true;
    FMediaOpened = false;
    FDuration = 0;
    tbMediaPos->setEnabled(false);
    lblMediaTime->clear();
    if (FAnimatedGif) {
        FMovie = new QMovie(FileName, QByteArray(), this);
        FMovie->setObjectName(QStringLiteral("GifMovie"));
        FMovie->setCacheMode(QMovie::CacheAll);
        VideoWindow->SetMovie(FMovie);
        FMovie->jumpToFrame(0);
        const QSize Size = FMovie->currentImage().size();
        FVideoW = Size.width();
        FVideoH = Size.height();
        FVideoSizeKnown = !Size.isEmpty();
        connect(FMovie, &QMovie::stateChanged, this, [this](QMovie::MovieState State) {
            if (!FClosing)
                SetPlayButtonImage(State == QMovie::Running);
        });
        // An animated picture moves whenever it is shown, whatever the
        // autoplay choice for sound and video says, and goes round and round
        // even when the file asks for a set number of loops; only Space
        // pauses it.
        QMovie *Movie = FMovie;
        connect(
            FMovie, &QMovie::finished, FMovie,
            [this, Movie] {
                if (!FClosing && FMovie == Movie)
                    Movie->start();
            },
            Qt::QueuedConnection);
        FMovie->start();
        UpdateVideoWindow();
        return;
    }
    EnsurePlayer();
    if (FCurrentFileType == ftAudio) {
        static TAlLargeSysIcons Icons;
        const QPixmap Icon = Icons.Pixmap(Icons.IconIndexForExt(QFileInfo(FileName).suffix()));
        VideoWindow->SetStill(!Icon.isNull()
                                  ? Icon.toImage()
                                  : style()->standardIcon(QStyle::SP_MediaVolume).pixmap(32).toImage());
    } else {
        VideoWindow->Clear();
    }
    FAudioOutput->setDevice(QMediaDevices::defaultAudioOutput());
    FMediaFile = FileName;
    FMediaPaused = Paused;
    FMediaReopened = false;
    StartMediaSource();
    if (FCurrentFileType == ftAudio)
        UpdateVideoWindow();
}

namespace
{

// Players left to a demuxer that was still reading a clip's index.
int LeftPlayers = 0;

bool StartsLikeMp4(const QString &FileName)
{
    QFile File(FileName);
    return File.open(QIODevice::ReadOnly) && StartsLikeMp4(File);
}

struct TMediaCheck {
    TIndexCheck Index;
    QList<TBytePatch> Repairs;
};

} // namespace

bool MediaPlayersLeft()
{
    return LeftPlayers > 0;
}

void TfrmPelmora::StartMediaSource()
{
    CancelMediaCheck();
    if (FCurrentFileType != ftVideo && FCurrentFileType != ftAudio) {
        PlayMediaSource({});
        return;
    }
    auto Cancel = std::make_shared<std::atomic_bool>(false);
    FMediaCheckCancel = Cancel;
    if (!StartsLikeMp4(FMediaFile)) {
        ProbeMediaSource({}, false, Cancel);
        return;
    }
    // An MP4's index is read before the player gets the file: off this
    // thread, as a hostile index can be tens of megabytes.
    const bool Video = FCurrentFileType == ftVideo;
    if (!FMediaChecks) {
        FMediaChecks = new QThreadPool(this);
        FMediaChecks->setMaxThreadCount(1);
    }
    const QString FileName = FMediaFile;
    // Whether the answer is still wanted: the same file is still opening.
    const auto Current = [this, Cancel, FileName] {
        return !FClosing && !Cancel->load() && FMediaFile == FileName && !panPlayer->isHidden();
    };
    auto *Watcher = new QFutureWatcher<TMediaCheck>(this);
    connect(Watcher, &QFutureWatcherBase::finished, this, [this, Watcher, Cancel, Current] {
        Watcher->deleteLater();
        if (!Current())
            return;
        TMediaCheck Check = Watcher->result();
        if (Check.Index.Refused()) {
            RefuseMedia(Check.Index);
            return;
        }
        ProbeMediaSource(std::move(Check.Repairs), Check.Index.MoreAfterIndex, Cancel);
    });
    Watcher->setFuture(QtConcurrent::run(FMediaChecks, [FileName, Cancel, Video] {
        TMediaCheck Check;
        QFile File(FileName);
        if (!File.open(QIODevice::ReadOnly))
            return Check;
        Check.Index = CheckVideoIndex(File, Cancel.get(), TIndexPart::Start);
        if (Video && !Check.Index.Refused() && !Cancel->load())
            Check.Repairs = FindVideoTimingRepairs(File);
        return Check;
    }));
}

void TfrmPelmora::ProbeMediaSource(QList<TBytePatch> Repairs, bool CheckFragments,
                                   const std::shared_ptr<std::atomic_bool> &Cancel)
{
    const QString FileName = FMediaFile;
    const auto Play = [this, FileName, CheckFragments, Cancel](QList<TBytePatch> Repairs) {
        PlayMediaSource(std::move(Repairs));
        if (CheckFragments)
            CheckMediaFragments(FileName, Cancel);
    };
    QString Reason;
    const TMediaVerdict Known = KnownMediaVerdict(FileName, &Reason);
    if (IsBadMediaVerdict(Known) || (Known == TMediaVerdict::Unplayable && !Reason.isEmpty())) {
        RefuseProbedMedia(int(Known), Reason);
        return;
    }
    if (Known == TMediaVerdict::Playable) {
        Play(std::move(Repairs));
        return;
    }
    // Tried out: a file not seen before, or one refused in an earlier session
    // (for the reason, which only this one would have). The player shows
    // nothing until the trial has come back.
    auto *Probe = new TMediaProbe(FileName, this);
    FMediaProbe = Probe;
    connect(Probe, &TMediaProbe::Finished, this,
            [this, Probe, Play, Cancel, FileName, Repairs = std::move(Repairs)](TMediaVerdict Verdict) {
                if (FMediaProbe == Probe)
                    FMediaProbe = nullptr;
                Probe->deleteLater();
                if (FClosing || Cancel->load() || FMediaFile != FileName || panPlayer->isHidden())
                    return;
                // Rewritten while it was tried: the verdict is about bytes
                // that are gone, and so is what was checked before it.
                if (FileStamp(FileName) != Probe->Stamp()) {
                    StartMediaSource();
                    return;
                }
                if (IsBadMediaVerdict(Verdict) || Verdict == TMediaVerdict::Unplayable)
                    RefuseProbedMedia(int(Verdict), Probe->Reason());
                else
                    Play(Repairs);
            });
    Probe->Start();
}

bool TfrmPelmora::MediaProbeRunning() const
{
    return FMediaProbe && FMediaProbe->Running();
}

void TfrmPelmora::CheckMediaFragments(const QString &FileName,
                                      const std::shared_ptr<std::atomic_bool> &Cancel)
{
    // The fragments of a long clip are read while it plays, long before the
    // player comes to them: a file with thousands of fragments would
    // otherwise wait for all of them to be read, one disk read each.
    auto *Watcher = new QFutureWatcher<TIndexCheck>(this);
    connect(Watcher, &QFutureWatcherBase::finished, this, [this, Watcher, Cancel, FileName] {
        Watcher->deleteLater();
        if (FClosing || Cancel->load() || FMediaFile != FileName || panPlayer->isHidden())
            return;
        if (Watcher->result().Refused())
            RefuseMedia(Watcher->result());
    });
    Watcher->setFuture(QtConcurrent::run(FMediaChecks, [FileName, Cancel] {
        QFile File(FileName);
        return File.open(QIODevice::ReadOnly) ? CheckVideoIndex(File, Cancel.get(), TIndexPart::Fragments)
                                              : TIndexCheck();
    }));
}

void TfrmPelmora::CancelMediaCheck()
{
    if (FMediaCheckCancel)
        FMediaCheckCancel->store(true);
    FMediaCheckCancel.reset();
    if (FMediaProbe) {
        // Its child is killed; it goes once the child has.
        TMediaProbe *Probe = FMediaProbe;
        FMediaProbe = nullptr;
        Probe->Abandon();
        if (Probe->Running())
            connect(Probe, &TMediaProbe::Stopped, Probe, &QObject::deleteLater);
        else
            Probe->deleteLater();
    }
}

void TfrmPelmora::RefuseMedia(const TIndexCheck &Check)
{
    const QString Name = QFileInfo(FMediaFile).fileName();
    HidePlayer();
    FMediaFile.clear();
    FCurrentFileType = ftError;
    const QString Boxes = FormatThousands(MaxIndexBoxes);
    QString Why;
    if (Check.TooDeep)
        Why = QStringLiteral("the clip's boxes are nested more than %1 deep").arg(MaxBoxDepth);
    else if (Check.BeforeIndex)
        Why = QStringLiteral("more than %1 boxes come before the clip's index").arg(Boxes);
    else if (Check.Tree == "moof")
        Why = QStringLiteral("a fragment of the clip holds more than %1 boxes").arg(Boxes);
    else if (Check.Tree == "mfra")
        Why = QStringLiteral("the index of the clip's fragments holds more than %1 boxes").arg(Boxes);
    else
        Why = QStringLiteral("the clip's index holds more than %1 boxes").arg(Boxes);
    ShowErrorPanel(QStringLiteral("%1: Not played: %2, far more than real clips have.").arg(Name, Why),
                   false);
}

void TfrmPelmora::RefuseProbedMedia(int Verdict, const QString &Reason)
{
    const QString Name = QFileInfo(FMediaFile).fileName();
    HidePlayer();
    FMediaFile.clear();
    FCurrentFileType = ftError;
    // Refused by the media library as the player would have been: its reason.
    if (TMediaVerdict(Verdict) == TMediaVerdict::Unplayable) {
        ShowErrorPanel(QStringLiteral("%1: %2").arg(
                           Name, Reason.isEmpty() ? QStringLiteral("The file cannot be played.") : Reason),
                       false);
        return;
    }
    QString Why;
    switch (TMediaVerdict(Verdict)) {
    case TMediaVerdict::Crashed:
        Why = QStringLiteral("the media library crashed on it in a trial run.");
        break;
    case TMediaVerdict::TimedOut:
        Why = QStringLiteral("the media library did not open it within %1 s in a trial run.")
                  .arg(QString::number(MediaProbeLimits().TimeMs / 1000.0));
        break;
    default:
        Why = QStringLiteral("it could not be given a trial run apart from the program.");
        break;
    }
    ShowErrorPanel(QStringLiteral("%1: Not played: %2").arg(Name, Why), false);
}

void TfrmPelmora::PlayMediaSource(QList<TBytePatch> Repairs)
{
    const QUrl Url = QUrl::fromLocalFile(FMediaFile);
    FMediaStamp = FileStamp(FMediaFile);
    ReleaseMediaDevice();
    if (!Repairs.isEmpty()) {
        // A clip whose frames carry no time would end as soon as it starts.
        auto *Device = new TPatchedFile(FMediaFile, std::move(Repairs), this);
        if (Device->open(QIODevice::ReadOnly)) {
            FMediaDevice = Device;
            FPlayer->setSourceDevice(Device, Url);
        } else {
            delete Device;
            FPlayer->setSource(Url);
        }
    } else {
        FPlayer->setSource(Url);
    }
    if (FMediaPaused)
        FPlayer->pause();
    else
        FPlayer->play();
}

bool TfrmPelmora::PlayerStillLoading() const
{
    if (!FPlayer || (FPlayer->source().isEmpty() && !FPlayer->sourceDevice()))
        return false;
    const QMediaPlayer::MediaStatus Status = FPlayer->mediaStatus();
    return Status == QMediaPlayer::LoadingMedia || Status == QMediaPlayer::StalledMedia;
}

TfrmPelmora::TDetachedPlayer TfrmPelmora::DetachPlayer()
{
    TDetachedPlayer D{FPlayer, FAudioOutput, VideoWindow->ReleaseSink(), FMediaDevice};
    FPlayer = nullptr;
    FAudioOutput = nullptr;
    FMediaDevice = nullptr;
    D.Player->disconnect(this);
    D.Output->disconnect(this);
    D.Sink->disconnect(this);
    D.Output->setMuted(true);
    for (QObject *O : {static_cast<QObject *>(D.Player), static_cast<QObject *>(D.Output),
                       static_cast<QObject *>(D.Sink), static_cast<QObject *>(D.Device)})
        if (O)
            O->setParent(nullptr);
    return D;
}

void TfrmPelmora::DropFailedPlayer()
{
    // Stopping, or a new source, waits for the pipeline to pause, which a
    // pipeline that failed never does: the player goes as it is, and the next
    // clip gets a new one.
    TDetachedPlayer D = DetachPlayer();
    D.Player->disconnect();
    delete D.Sink;
    delete D.Output;
    delete D.Player;
    delete D.Device;
}

void TfrmPelmora::LeavePlayer()
{
    // Stopping a player waits for its demuxer's thread, which does not stop
    // before it has read the clip's whole index. The player is left to it,
    // muted and out of sight, and goes as soon as its media has loaded or
    // failed; a process whose window has closed does not wait for it. Only
    // files that opened in a trial run of their own within its time limit
    // come this far, so that is soon.
    const TDetachedPlayer D = DetachPlayer();
    QMediaPlayer *Player = D.Player;
    ++LeftPlayers;
    auto Done = std::make_shared<bool>(false);
    const auto Finish = [D, Done] {
        if (*Done)
            return;
        *Done = true;
        D.Player->disconnect();
        // A player that failed is not stopped: that would wait for a pause
        // that never comes.
        if (D.Player->error() == QMediaPlayer::NoError) {
            D.Player->stop();
            D.Player->setSource(QUrl());
        }
        // The sink and the output let go of the player while it is there.
        delete D.Sink;
        delete D.Output;
        delete D.Player;
        delete D.Device;
        --LeftPlayers;
    };
    // Not from inside the player's own signal.
    const auto Later = [Finish] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), Finish, Qt::QueuedConnection);
    };
    connect(Player, &QMediaPlayer::mediaStatusChanged, Player, [Later](QMediaPlayer::MediaStatus Status) {
        if (Status != QMediaPlayer::LoadingMedia && Status != QMediaPlayer::StalledMedia)
            Later();
    });
    connect(Player, &QMediaPlayer::errorOccurred, Player, Later);
}

void TfrmPelmora::ReleaseMediaDevice()
{
    if (FMediaDevice) {
        // The player may still hold it until its pipeline has gone.
        FMediaDevice->deleteLater();
        FMediaDevice = nullptr;
    }
}

void TfrmPelmora::PlayerError(int Error, const QString &Message)
{
    // Errors of a file the preview no longer shows are old news.
    if (!FPlayer || FMovie || FMediaFile.isEmpty() || panPlayer->isHidden() ||
        FPlayer->source() != QUrl::fromLocalFile(FMediaFile))
        return;
    // The GStreamer video sink hands every frame to this thread and waits
    // for it only a short while: when the machine is busy enough that this
    // thread is not scheduled in time, the first frames are refused and the
    // stream stops with "Internal data stream error". The file itself is
    // fine, so it is opened once more, as the user would do by hand.
    if (!FMediaOpened && Error == QMediaPlayer::ResourceError &&
        Message.contains(QLatin1String("Internal data stream error")) && !FMediaReopened) {
        FMediaReopened = true;
        const QString File = FMediaFile;
        QTimer::singleShot(0, this, [this, File] {
            if (FClosing || FMediaOpened || FMediaFile != File || panPlayer->isHidden() ||
                FPlayer->source() != QUrl::fromLocalFile(File))
                return;
            FPlayer->stop();
            FPlayer->setSource(QUrl());
            StartMediaSource();
        });
        return;
    }
    // The file cannot be played, or stopped playing: the error panel says so
    // instead of an empty or frozen player.
    const auto Fail = [this](const QString &Text) {
        const QString Name = QFileInfo(FMediaFile).fileName();
        HidePlayer();
        FMediaFile.clear();
        FCurrentFileType = ftError;
        ShowErrorPanel(QStringLiteral("%1: %2").arg(
                           Name, Text.isEmpty() ? QStringLiteral("The file cannot be played.") : Text),
                       false);
    };
    if (!FMediaOpened) {
        // Refused before it opened: the next time in this session it is
        // refused at once, as after a trial run. Not for later sessions: the
        // player also fails on what only this session lacked.
        RememberMediaVerdict(FMediaFile, TMediaVerdict::Unplayable,
                             Message.isEmpty() ? QStringLiteral("The file cannot be played.") : Message,
                             false, FMediaStamp);
        Fail(Message);
        return;
    }
    // Once the clip is open the backend also reports errors it gets over
    // (the clip loads again at once); only one that leaves it unplayable
    // counts.
    const QString File = FMediaFile;
    QTimer::singleShot(500, this, [this, File, Message, Fail] {
        if (FClosing || !FPlayer || FMediaFile != File || panPlayer->isHidden() ||
            FPlayer->source() != QUrl::fromLocalFile(File) || FMediaStatus != QMediaPlayer::InvalidMedia)
            return;
        Fail(Message);
    });
}

void TfrmPelmora::ShowPlayerOnce()
{
    // A panel that already plays a file selected in the first half second
    // keeps showing it.
    if (!panPlayer->isHidden())
        return;
    panPlayer->setGeometry(sbxImage->rect());
    panPlayer->show();
    panPlayer->hide();
    panPlayerNav->show();
    lvImages->Relayout();
}

void TfrmPelmora::HidePlayer()
{
    CancelMediaCheck();
    if (PlayerStillLoading())
        LeavePlayer();
    else if (FPlayer && FPlayer->error() != QMediaPlayer::NoError)
        DropFailedPlayer();
    if (FPlayer) {
        FPlayer->stop();
        FPlayer->setSource(QUrl());
    }
    ReleaseMediaDevice();
    if (FMovie) {
        VideoWindow->SetMovie(nullptr);
        delete FMovie;
        FMovie = nullptr;
    }
    if (VideoWindow)
        VideoWindow->Clear();
    FMediaOpened = false;
    if (panPlayer)
        panPlayer->hide();
}

void TfrmPelmora::FFPlayerFileOpen(int64_t DurationUs, int FrameWidth, int FrameHeight)
{
    if (FrameWidth > 0 && FrameHeight > 0) {
        FVideoW = FrameWidth;
        FVideoH = FrameHeight;
        FVideoSizeKnown = true;
    } else if (!VideoWindow->CurrentImage().isNull()) {
        FVideoW = VideoWindow->CurrentImage().width();
        FVideoH = VideoWindow->CurrentImage().height();
        FVideoSizeKnown = true;
    }
    // Byte positions are not offered here: without a duration the bar stays still.
    FDuration = std::max<int64_t>(0, DurationUs);
    tbMediaPos->setEnabled(FDuration > 0);
    UpdateImageInfo();
    UpdateVideoWindow();
    FFPlayerPosition(FPlayer ? FPlayer->position() * 1000 : 0);
}

void TfrmPelmora::FFPlayerPosition(int64_t PositionUs)
{
    lblMediaTime->setText(
        QStringLiteral("%1 / %2      ")
            .arg(FormatDuration(FDuration > 0 ? FDuration : -1), FormatDuration(PositionUs)));
    if (FTrackChanging || FDuration <= 0)
        return;
    if (tbMediaPos->isSliderDown())
        return;
    FTrackChanging = true;
    tbMediaPos->setValue(
        int(std::clamp<int64_t>(PositionUs * tbMediaPos->maximum() / FDuration, 0, tbMediaPos->maximum())));
    FTrackChanging = false;
}

void TfrmPelmora::tbMediaPosChange(int Value)
{
    if (FTrackChanging || FDuration <= 0 || !FPlayer)
        return;
    FPlayer->setPosition(int64_t(Value) * FDuration / tbMediaPos->maximum() / 1000);
}

void TfrmPelmora::tbMediaVolChange(int Value)
{
    lblMediaVol->setText(QStringLiteral("Volume %1%").arg(int(std::lround(Value / 1.28))));
    if (FAudioOutput)
        FAudioOutput->setVolume(float(Value / 128.0));
}

void TfrmPelmora::TrackBarMouseDown(QSlider *Bar, int X)
{
    // Jump to the clicked point; the ends of the groove are 10 pixels in.
    const int Span = Bar->width() - 20;
    int Position;
    if (Span <= 0)
        Position = X <= 10 ? 0 : Bar->maximum();
    else
        Position = int(std::lround(double(Bar->maximum()) * (X - 10) / Span));
    Bar->setValue(std::clamp(Position, Bar->minimum(), Bar->maximum()));
}

void TfrmPelmora::btnPlayerStartOrPauseClick()
{
    FOpeningMedia = false;
    if (FMovie) {
        if (FMovie->state() == QMovie::Running)
            FMovie->setPaused(true);
        else if (FMovie->state() == QMovie::Paused)
            FMovie->setPaused(false);
        else
            FMovie->start();
        return;
    }
    if (!FPlayer || FPlayer->source().isEmpty())
        return;
    if (FPlayer->playbackState() == QMediaPlayer::PlayingState)
        FPlayer->pause();
    else
        FPlayer->play();
}

void TfrmPelmora::VideoZoomClick(int Tag)
{
    VideoZoom = Tag;
    CheckVideoZoomItem(Tag);
    UpdateVideoWindow();
}

void TfrmPelmora::CheckVideoZoomItem(int Zoom)
{
    for (QAction *A : FVideoZoomItems)
        A->setChecked(A->data().toInt() == Zoom);
}

void TfrmPelmora::SetAutoPlayChecked(bool On)
{
    if (cbAutoPlayAudioVideo)
        cbAutoPlayAudioVideo->setChecked(On);
}

// ---------------------------------------------------------------- start and end

void TfrmPelmora::InitPreview()
{
    actFit->setChecked(ImageShrink);
    sbxImage->setWidgetResizable(ImageShrink);
    imgPreview->SetProportional(ImageShrink);
    CheckVideoZoomItem(VideoZoom);
    cbAutoPlayAudioVideo->setChecked(AutoPlayAudioVideo);
    splImages->setStretchFactor(splImages->count() - 1, 1);
}

void TfrmPelmora::FinalizePreview()
{
    CancelMediaCheck();
    StopSpareMediaProbe();
    if (FMediaChecks)
        FMediaChecks->waitForDone();
    PreviewTimer->stop();
    SlideshowTimer->stop();
    if (FullScreenShowing()) {
        sbxImage->setParent(panPreviewBody);
        frmFullScreen->close();
    }
    HidePlayer();
    if (FPlayer) {
        delete FPlayer;
        FPlayer = nullptr;
    }
}
