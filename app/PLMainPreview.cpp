// The preview pane beside the file list: the picture, the file information
// panel, the error panel with its repairs, and the information line.

#include "PLMain.h"

#include "ArchiveExtractor.h"
#include "FileListView.h"
#include "FullScreen.h"
#include "GeneralHelpers.h"
#include "IGGlobalSettings.h"
#include "IGUtilsControls.h"
#include "MimeTypes.h"
#include "MyWalpaper.h"
#include "PropImage.h"
#include "StrList.h"
#include "VideoWindow.h"
#include "ZTreeView.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMediaPlayer>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QSlider>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

namespace
{

// A file the list names is not on the disk: the error panel offers repairs.
class EFileOpenError : public Exception
{
public:
    using Exception::Exception;
};

} // namespace

// Routes the events of the pane's controls to the window.
class TPreviewEventFilter : public QObject
{
public:
    // The filter is parented to the window, so Qt deletes it together with the window, and FMain
    // points at that same window for the filter's whole life.
    explicit TPreviewEventFilter(TfrmPelmora *Main) : QObject(Main), FMain(Main) {}
    // Every event of each watched object goes to PreviewEvent. A true result stops the event
    // there; false lets the widget handle it as usual.
    bool eventFilter(QObject *Watched, QEvent *Event) override { return FMain->PreviewEvent(Watched, Event); }

private:
    TfrmPelmora *FMain;
};

// ---------------------------------------------------------------- controls

void TfrmPelmora::CreatePreviewControls()
{
    // One filter object is installed on every control below. PreviewEvent tells their events apart
    // by the watched object.
    auto *Filter = new TPreviewEventFilter(this);
    FEventFilters << Filter;
    // The file list and the preview share the page, side by side.
    splImages = new QSplitter(Qt::Horizontal, panImages);
    splImages->setObjectName(QStringLiteral("splImages"));
    if (QLayout *ImagesLayout = panImages->layout()) {
        // replaceWidget puts the splitter into the list's slot and returns the layout item that
        // held the list. Deleting that item frees only the item, not lvImages, which addWidget
        // then moves into the splitter. If the layout does not hold the list, the returned null is
        // deleted harmlessly.
        delete ImagesLayout->replaceWidget(lvImages, splImages);
        // Stretch factor 1 gives the splitter all spare room of a box layout.
        if (auto *Box = qobject_cast<QBoxLayout *>(ImagesLayout))
            Box->setStretchFactor(splImages, 1);
    }
    splImages->addWidget(lvImages);

    // Added second, the preview sits to the right of the file list.
    panPreview = new QWidget(splImages);
    panPreview->setObjectName(QStringLiteral("panPreview"));
    splImages->addWidget(panPreview);
    auto *PreviewLayout = new QVBoxLayout(panPreview);
    PreviewLayout->setContentsMargins(0, 0, 0, 0);
    PreviewLayout->setSpacing(0);
    ToolBar2 = new QToolBar(panPreview);
    ToolBar2->setObjectName(QStringLiteral("ToolBar2"));
    ToolBar2->setIconSize(QSize(16, 16));
    PreviewLayout->addWidget(ToolBar2);
    // The information line sits above the body. Its minimum width of 1 lets the pane shrink below
    // the width of a long text.
    panImgInfo = new TStatusPanel(panPreview);
    panImgInfo->setObjectName(QStringLiteral("panImgInfo"));
    panImgInfo->SetToolTipAlways(true);
    panImgInfo->setMinimumWidth(1);
    panImgInfo->setAutoFillBackground(true);
    PreviewLayout->addWidget(panImgInfo);
    // The body has no layout. Its floating children (scroll area, error panel, file info panel)
    // are placed by PlacePreviewPanels when the filter sees the body's Resize. Stretch 1 gives it
    // all height left under the toolbar and the information line.
    panPreviewBody = new QWidget(panPreview);
    panPreviewBody->setObjectName(QStringLiteral("panPreviewBody"));
    panPreviewBody->installEventFilter(Filter);
    PreviewLayout->addWidget(panPreviewBody, 1);

    // The filter watches both the viewport, for mouse moves over empty space, and the scroll area
    // itself, whose Resize sizes the player.
    sbxImage = new QScrollArea(panPreviewBody);
    sbxImage->setObjectName(QStringLiteral("sbxImage"));
    sbxImage->setFrameShape(QFrame::NoFrame);
    sbxImage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    sbxImage->setFocusPolicy(Qt::NoFocus);
    sbxImage->viewport()->installEventFilter(Filter);
    sbxImage->viewport()->setMouseTracking(true);
    sbxImage->installEventFilter(Filter);
    // Created without a parent: setWidget reparents it into the viewport, and the scroll area then
    // owns it.
    imgPreview = new TPropImage;
    imgPreview->setObjectName(QStringLiteral("imgPreview"));
    imgPreview->SetCenter(true);
    imgPreview->setMouseTracking(true);
    imgPreview->installEventFilter(Filter);
    sbxImage->setWidget(imgPreview);

    // The player lies over the image area and moves with it.
    panPlayer = new QWidget(sbxImage);
    panPlayer->setObjectName(QStringLiteral("panPlayer"));
    panPlayer->setAutoFillBackground(true);
    panPlayer->setMouseTracking(true);
    panPlayer->installEventFilter(Filter);
    panPlayer->hide();
    VideoWindow = new TVideoWindow(panPlayer);
    VideoWindow->setMouseTracking(true);
    VideoWindow->installEventFilter(Filter);
    panPlayerNav = new QWidget(panPlayer);
    panPlayerNav->setObjectName(QStringLiteral("panPlayerNav"));
    panPlayerNav->setAutoFillBackground(true);
    panPlayerNav->setBackgroundRole(QPalette::Button);
    auto *NavLayout = new QHBoxLayout(panPlayerNav);
    NavLayout->setContentsMargins(4, 2, 4, 2);
    btnPlayerStartOrPause = new QToolButton(panPlayerNav);
    btnPlayerStartOrPause->setObjectName(QStringLiteral("btnPlayerStartOrPause"));
    NavLayout->addWidget(btnPlayerStartOrPause);
    tbMediaPos = new QSlider(Qt::Horizontal, panPlayerNav);
    tbMediaPos->setObjectName(QStringLiteral("tbMediaPos"));
    // The position slider has 1000 steps and starts disabled.
    tbMediaPos->setRange(0, 1000);
    tbMediaPos->setEnabled(false);
    tbMediaPos->installEventFilter(Filter);
    NavLayout->addWidget(tbMediaPos, 1);
    lblMediaTime = new QLabel(panPlayerNav);
    lblMediaTime->setObjectName(QStringLiteral("lblMediaTime"));
    NavLayout->addWidget(lblMediaTime);
    tbMediaVol = new QSlider(Qt::Horizontal, panPlayerNav);
    tbMediaVol->setObjectName(QStringLiteral("tbMediaVol"));
    // The volume range is 0..128 and starts at 128, which matches the label's starting text
    // "Volume 100%".
    tbMediaVol->setRange(0, 128);
    tbMediaVol->setValue(128);
    tbMediaVol->setFixedWidth(100);
    tbMediaVol->installEventFilter(Filter);
    NavLayout->addWidget(tbMediaVol);
    lblMediaVol = new QLabel(QStringLiteral("Volume 100%"), panPlayerNav);
    lblMediaVol->setObjectName(QStringLiteral("lblMediaVol"));
    NavLayout->addWidget(lblMediaVol);
    cbAutoPlayAudioVideo = new QCheckBox(QStringLiteral("Autoplay"), panPlayerNav);
    cbAutoPlayAudioVideo->setObjectName(QStringLiteral("cbAutoPlayAudioVideo"));
    NavLayout->addWidget(cbAutoPlayAudioVideo);
    btnVideoZoom = new QToolButton(panPlayerNav);
    btnVideoZoom->setObjectName(QStringLiteral("btnVideoZoom"));
    btnVideoZoom->setText(QStringLiteral("Zoom"));
    // InstantPopup makes a click open the button's menu at once instead of running a default
    // action.
    btnVideoZoom->setPopupMode(QToolButton::InstantPopup);
    NavLayout->addWidget(btnVideoZoom);
    // The time takes the room of its longest usual text, so that the bar
    // does not jump while it counts.
    lblMediaTime->setMinimumWidth(
        lblMediaTime->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00 / 00:00:00      ")));
    panPlayerNav->installEventFilter(Filter);
    // panPlayerNav is in no parent layout, so it gets its preferred size by hand.
    panPlayerNav->resize(panPlayerNav->sizeHint());
    SetPlayButtonImage(false);

    // The error panel floats over the body, centred by PlacePreviewPanels, and stays hidden until
    // ShowErrorPanel.
    panError = new QGroupBox(QStringLiteral("ERROR"), panPreviewBody);
    panError->setObjectName(QStringLiteral("panError"));
    auto *ErrorLayout = new QVBoxLayout(panError);
    lblError = new QLabel(panError);
    lblError->setObjectName(QStringLiteral("lblError"));
    lblError->setWordWrap(true);
    // Plain text shows markup characters in a file name or message literally.
    lblError->setTextFormat(Qt::PlainText);
    ErrorLayout->addWidget(lblError);
    lblErrorLink = new QLabel(panError);
    lblErrorLink->setObjectName(QStringLiteral("lblErrorLink"));
    lblErrorLink->hide();
    ErrorLayout->addWidget(lblErrorLink);
    // Both repair buttons are shown only for a file-open error; see ShowErrorPanel.
    btnRemoveNonExistingItems = new QPushButton(QStringLiteral("Remove non-existing items"), panError);
    btnRemoveNonExistingItems->setObjectName(QStringLiteral("btnRemoveNonExistingItems"));
    ErrorLayout->addWidget(btnRemoveNonExistingItems);
    btnSpecifyNewLocation = new QPushButton(QStringLiteral("Specify new location"), panError);
    btnSpecifyNewLocation->setObjectName(QStringLiteral("btnSpecifyNewLocation"));
    ErrorLayout->addWidget(btnSpecifyNewLocation);
    panError->hide();

    panFileInfo = new QGroupBox(QStringLiteral("File Info"), panPreviewBody);
    panFileInfo->setObjectName(QStringLiteral("panFileInfo"));
    auto *InfoLayout = new QGridLayout(panFileInfo);
    // AddRow puts the caption in column 0 and a plain-text value label in column 1. It writes that
    // label through the reference, so the member pointer passed in gets set.
    auto AddRow = [&](int Row, const QString &Caption, QLabel *&Value, const char *Name) {
        InfoLayout->addWidget(new QLabel(Caption, panFileInfo), Row, 0);
        Value = new QLabel(panFileInfo);
        Value->setObjectName(QString::fromLatin1(Name));
        Value->setTextFormat(Qt::PlainText);
        InfoLayout->addWidget(Value, Row, 1);
    };
    AddRow(0, QStringLiteral("File Name:"), lblFileNameValue, "lblFileName");
    AddRow(1, QStringLiteral("File Size:"), lblFileSizeValue, "lblFileSize");
    AddRow(2, QStringLiteral("Description:"), lblFileDescriptionValue, "lblFileDescription");
    auto *InfoButtons = new QHBoxLayout;
    btnRun = new QPushButton(QStringLiteral("Open"), panFileInfo);
    btnRun->setObjectName(QStringLiteral("btnRun"));
    InfoButtons->addWidget(btnRun);
    btnViewArchive = new QPushButton(QStringLiteral("View Archive"), panFileInfo);
    btnViewArchive->setObjectName(QStringLiteral("btnViewArchive"));
    InfoButtons->addWidget(btnViewArchive);
    // The button row spans both columns under the three rows.
    InfoLayout->addLayout(InfoButtons, 3, 0, 1, 2);
    // Hidden and disabled, UpdateFileInfoPanel returns early. PreviewTimerTimer enables the panel
    // only for ftOther files.
    panFileInfo->hide();
    panFileInfo->setEnabled(false);

    SetPreviewColor(palette().color(QPalette::Dark));

    // Each handler checks FClosing, so a click that arrives while the window closes does nothing.
    connect(btnRemoveNonExistingItems, &QPushButton::clicked, this, [this] {
        if (!FClosing)
            btnRemoveNonExistingItemsClick();
    });
    connect(btnSpecifyNewLocation, &QPushButton::clicked, this, [this] {
        if (!FClosing)
            btnSpecifyNewLocationClick();
    });
    connect(btnRun, &QPushButton::clicked, this, [this] {
        if (FClosing)
            return;
        // Open acts only on a file row. FCurrentFile is the file PreviewTimerTimer loaded last,
        // which for an archive entry is its extracted copy.
        if (IsFileRow(GetActiveListItem()))
            ShellOpenFile(QStringLiteral("open"), FCurrentFile);
    });
    // View Archive runs the same path as a double click in the list.
    connect(btnViewArchive, &QPushButton::clicked, this, [this] {
        if (!FClosing)
            lvImagesDblClick();
    });
}

// The colour goes into the Window role. autoFillBackground is needed, or Qt does not paint that
// role behind child widgets.
void TfrmPelmora::SetPreviewColor(const QColor &Color)
{
    // The casts give the initializer list one element type.
    for (QWidget *W : {static_cast<QWidget *>(imgPreview), sbxImage->viewport(), panPlayer,
                       static_cast<QWidget *>(VideoWindow)}) {
        QPalette Pal = W->palette();
        Pal.setColor(QPalette::Window, Color);
        W->setPalette(Pal);
        W->setAutoFillBackground(true);
    }
}

// A non-spontaneous show comes from the program rather than the window system, and each one reruns
// FormShow. The pane block runs on every show while FPanesRestored is false.
void TfrmPelmora::showEvent(QShowEvent *Event)
{
    QMainWindow::showEvent(Event);
    if (!Event->spontaneous() && !FClosing)
        FormShow();
    if (!FPanesRestored && !FClosing) {
        // The window is laid out at its size now: the stored pane sizes fit it.
        if (QWindow *Handle = windowHandle())
            Handle->installEventFilter(this);
        for (QSplitter *Splitter : {splMain, splRight, splImages})
            Splitter->installEventFilter(this);
        // Once the user moves a splitter, the panes keep what the user chose.
        connect(splMain, &QSplitter::splitterMoved, this, [this] { FPanesSettled = true; });
        connect(splRight, &QSplitter::splitterMoved, this, [this] { FPanesSettled = true; });
        connect(splImages, &QSplitter::splitterMoved, this, [this] { FImagesPaneSettled = true; });
        RestorePaneSizes();
    }
}

void TfrmPelmora::FormShow()
{
    // Colours are read from the application palette each time, so a palette change takes effect on
    // the next show.
    const QPalette Style = QApplication::palette();
    // While the full-screen form holds the picture it stays on black.
    if (!FullScreenShowing())
        SetPreviewColor(Style.color(QPalette::Dark));
    QPalette Info = panImgInfo->palette();
    Info.setColor(QPalette::Window, Style.color(QPalette::Dark));
    panImgInfo->setPalette(Info);
    for (QWidget *List : {static_cast<QWidget *>(lvImages), static_cast<QWidget *>(tvProjects)}) {
        QPalette Pal = List->palette();
        Pal.setColor(QPalette::Base, Style.color(QPalette::Base));
        List->setPalette(Pal);
    }
}

// Lays out the panels that float over the preview body.
void TfrmPelmora::PlacePreviewPanels()
{
    // Only while the scroll area is still a child of the body does it get the body's whole rect.
    // Under another parent it is left where it is.
    if (sbxImage->parentWidget() == panPreviewBody)
        sbxImage->setGeometry(panPreviewBody->rect());
    // A panel is placed only when it is shown relative to the window or actually visible, so
    // panels can be laid out before the window itself appears.
    auto Center = [this](QWidget *Panel) {
        if (!Panel->isVisibleTo(this) && !Panel->isVisible())
            return;
        QWidget *Parent = Panel->parentWidget();
        // The width is at least 300, and the panel never exceeds its parent. Example: a hint of
        // 250x120 in an 800x600 body gives 300x120 at (250,240). In a body 200 wide the panel
        // becomes 200 wide at x 0.
        QSize Size = Panel->sizeHint().expandedTo(QSize(300, 0)).boundedTo(Parent->size());
        Panel->setGeometry(QRect(
            QPoint((Parent->width() - Size.width()) / 2, (Parent->height() - Size.height()) / 2), Size));
    };
    Center(panError);
    Center(panFileInfo);
}

TIGProject *TfrmPelmora::ShownProject() const
{
    QTreeWidgetItem *Node = tvProjects->currentItem();
    // Returns nullptr when the current tree node is not a project node, for example an archive
    // node or no node.
    return IsProjectNode(Node) ? GetProjectFromNode(Node) : nullptr;
}

bool TfrmPelmora::FullScreenShowing() const
{
    // frmFullScreen is tested first because it may not exist yet.
    return frmFullScreen && frmFullScreen->isVisible();
}

// ---------------------------------------------------------------- loading

TFileType TfrmPelmora::GetFileType(const QString &FileName)
{
    // Only the top-level part of the MIME type decides. For example "video/mp4" gives ftVideo, and
    // any type outside image, audio and video gives ftOther.
    const QString Mime = MimeTable.Get(FileName);
    if (Mime.startsWith(QLatin1String("image/")))
        return ftImage;
    if (Mime.startsWith(QLatin1String("audio/")))
        return ftAudio;
    if (Mime.startsWith(QLatin1String("video/")))
        return ftVideo;
    return ftOther;
}

bool TfrmPelmora::IsFileRow(int Row) const
{
    const TItemInfo *Info = ItemInfo(Row);
    // A row counts as a file only when it has info and its type is itImage. A row without info
    // does not.
    return Info && Info->ItemType == itImage;
}

void TfrmPelmora::FocusFileList()
{
    // With no current view the focus is left where it is.
    if (QAbstractItemView *View = lvImages->CurrentView())
        View->setFocus();
}

void TfrmPelmora::HideImagePreview()
{
    // In actual-size mode the scroll area does not size its widget, so shrinking it to 1x1 removes
    // the old picture's scroll range.
    imgPreview->SetBitmap(nullptr, 0, 0);
    if (!sbxImage->widgetResizable())
        imgPreview->resize(1, 1);
}

void TfrmPelmora::PreviewTimerTimer()
{
    // Stopping first makes each timer start give exactly one load. Selection changes and
    // actFitExecute funnel the real loading through here.
    PreviewTimer->stop();
    if (FClosing)
        return;
    // Any error left from the previous file is cleared before the new one is tried.
    panError->hide();
    const int Row = GetActiveListItem();
    // With no file row selected, every view and the cached picture are cleared.
    if (!IsFileRow(Row)) {
        panImgInfo->SetText(QString());
        HideImagePreview();
        HidePlayer();
        panFileInfo->hide();
        FBitmap = QImage();
        FBitmapW = FBitmapH = 0;
        lblCurrentFolder->setText(QStringLiteral("< no file selected >"));
        return;
    }
    lvImages->CurrentView()->scrollTo(lvImages->Model()->index(Row, 0));
    // These flags describe the file being loaded. The GIF check below and media code set them
    // again.
    FAnimatedGif = false;
    FVideoSizeKnown = false;
    try {
        FCurrentFile = FFileList->Strings(Row);
        FCurrentFileType = GetFileType(FCurrentFile);
        // The favourite flag is taken from the list row, before an archive entry is redirected to
        // its extracted copy. ItemInfo is non-null here because IsFileRow passed.
        const bool FavPicture = ItemInfo(Row)->Fav && FCurrentFileType == ftImage;
        QTreeWidgetItem *Node = tvProjects->currentItem();
        // Under an archive node the list names entries, and the file actually shown is an
        // extracted temporary copy.
        if (IsArchiveNode(Node)) {
            // Entries are told apart by their place: two may share a name.
            const TItemInfo *Info = ItemInfo(Row);
            const int Entry = Info ? Info->ArchiveEntry : -1;
            // Extraction happens only for a different entry or when no copy is kept. Reselecting
            // the same entry reuses FSaveCurrentFile.
            if (Entry != FSaveArchiveEntry || FSaveCurrentFile.isEmpty()) {
                // After 20 extractions the temporary folder is emptied before the next one.
                // FSaveArchiveEntry changes right after, so the deleted copy is never reused.
                if (FExtractedTempFiles > 19) {
                    FArchiveExtractor->ClearTempDir();
                    FExtractedTempFiles = 0;
                }
                FSaveArchiveEntry = Entry;
                const QString Extracted = FArchiveExtractor->ExtractFile(Entry);
                if (Extracted.isEmpty()) {
                    // A later selection of the entry tries again.
                    FSaveArchiveEntry = -1;
                    // The extractor's own message is shown when the entry is too large; otherwise
                    // a generic one.
                    throw EImageError(FArchiveExtractor->EntryTooLarge()
                                          ? FArchiveExtractor->ErrorMsg()
                                          : QStringLiteral("Cannot extract file"));
                }
                FCurrentFile = Extracted;
                FSaveCurrentFile = Extracted;
                FCurrentFileType = GetFileType(FCurrentFile);
                ++FExtractedTempFiles;
            } else {
                FCurrentFile = FSaveCurrentFile;
                FCurrentFileType = GetFileType(FCurrentFile);
            }
        }
        // A .gif with more than one frame is handled as video and flagged as animated.
        if (FCurrentFileType == ftImage &&
            QFileInfo(FCurrentFile).suffix().compare(QLatin1String("gif"), Qt::CaseInsensitive) == 0) {
            QImageReader Reader(FCurrentFile);
            if (Reader.imageCount() > 1) {
                FCurrentFileType = ftVideo;
                FAnimatedGif = true;
            }
        }
        // Archive entries are neither recorded as last selected nor marked viewed, since their
        // path is only a temporary copy.
        if (!IsArchiveNode(Node)) {
            if (TIGProject *P = ShownProject())
                P->SetLastSelectedFile(FCurrentFile);
            MarkFileAsViewed(Row, true);
        }
        // A missing file raises EFileOpenError, which makes the error panel offer its repair
        // buttons.
        if (!QFileInfo(FCurrentFile).isFile())
            throw EFileOpenError(QStringLiteral("File not found: %1").arg(FCurrentFile));

        // The panel is enabled before UpdateFileInfoPanel runs, because that call returns early
        // while the panel is hidden and disabled.
        panFileInfo->setEnabled(FCurrentFileType == ftOther);
        if (panFileInfo->isEnabled())
            UpdateFileInfoPanel(FCurrentFile);
        panFileInfo->setVisible(panFileInfo->isEnabled());

        // The folder is shown relative to the project's destination. Example: with Dest "/d/p" and
        // Folder "/d/p/a/b" the label shows "a/b". A folder equal to Dest shows empty, and one
        // outside it shows in full.
        if (panCurrPath->isVisible()) {
            TIGProject *P = ShownProject();
            const QString Folder = RemovePathSlash(QFileInfo(FCurrentFile).path());
            const QString Dest = P ? RemovePathSlash(P->DestinationDir()) : QString();
            const QString Sub = P && Folder.startsWith(Dest) ? Folder.mid(Dest.length() + 1) : Folder;
            lblCurrentFolder->setText(Sub);
            lblCurrentFolder->setToolTip(PlainToolTip(Sub));
        }

        // Exactly one view is kept: the file info panel, the picture, or the player.
        if (panFileInfo->isVisible()) {
            HideImagePreview();
            HidePlayer();
            UpdateFileInfoPanel(FCurrentFile);
        } else if (FCurrentFileType == ftImage) {
            HidePlayer();
            QSize Box(0, 0);
            // When fitting, the viewport is the box, so a JPEG may be decoded smaller. At actual
            // size the box is 0x0 and nothing is reduced.
            if (actFit->isChecked())
                Box = sbxImage->viewport()->size();
            LoadPic(FCurrentFile, FBitmap, Box.width(), Box.height());
            // The favourite icon is drawn only while the full-screen form shows.
            imgPreview->SetDrawIcon(FavPicture && FullScreenShowing());
            imgPreview->SetBitmap(&FBitmap, FBitmapW, FBitmapH);
            if (!actFit->isChecked())
                AdjustImagePosition();
        } else if (FCurrentFileType == ftVideo || FCurrentFileType == ftAudio) {
            // One override cursor is popped from the application's stack before media opens.
            QApplication::restoreOverrideCursor();
            HideImagePreview();
            // The flag is true only when autoplay is off and the full-screen form is not showing.
            OpenMedia(FCurrentFile, !AutoPlayAudioVideo && !FullScreenShowing());
        }
        UpdateImageInfo();
    } catch (const Exception &E) {
        imgPreview->SetBitmap(nullptr, 0, 0);
        FBitmap = QImage();
        HidePlayer();
        panFileInfo->hide();
        FCurrentFileType = ftError;
        // The line still spoke of the file shown before.
        UpdateImageInfo();
        UpdateFileInfoPanel(FCurrentFile);
        ShowErrorPanel(E.Message(), dynamic_cast<const EFileOpenError *>(&E) != nullptr);
    }
}

// It returns true or throws. Example of the JPEG reduction: 6000x4000 into an 800x600 box goes
// Scale 1 to 2 to 4, because 6000/4/2 = 750 fits 800 and 4000/4/2 = 500 fits 600, so 1500x1000 is
// decoded. Scale stops at 8.
bool TfrmPelmora::LoadPic(const QString &Source, QImage &Bitmap, int MaxW, int MaxH)
{
    if (!QFileInfo(Source).isFile())
        throw EImageError(QStringLiteral("File \"%1\" not exists.").arg(Source));
    Bitmap = QImage();
    QImageReader Reader(Source);
    // The limit is in megabytes; a larger image fails to read, which comes out as the
    // invalid-image error below.
    Reader.setAllocationLimit(PreviewAllocationLimitMB);
    const QSize Full = Reader.size();
    const bool Jpeg = Reader.format() == "jpeg";
    // The 64-bit product avoids overflow, and a zero box (actual size) skips reduction.
    if (Jpeg && int64_t(MaxW) * MaxH > 0 && Full.isValid()) {
        // The smallest reduction that keeps the decoded picture within twice the box.
        int Scale = 1;
        while (Scale < 8 && ((Full.width() / Scale) / 2 > MaxW || (Full.height() / Scale) / 2 > MaxH))
            Scale *= 2;
        if (Scale > 1)
            Reader.setScaledSize(
                QSize(std::max(1, Full.width() / Scale), std::max(1, Full.height() / Scale)));
    }
    Reader.read(&Bitmap);
    if (Bitmap.isNull())
        throw EImageError(QStringLiteral("Invalid image file \"%1\"").arg(Source));
    // For a JPEG of known size, FBitmapW and FBitmapH keep the full size even when it was decoded
    // smaller, so the information line shows the true dimensions.
    if (Jpeg && Full.isValid()) {
        FBitmapW = Full.width();
        FBitmapH = Full.height();
    } else {
        FBitmapW = Bitmap.width();
        FBitmapH = Bitmap.height();
    }
    return true;
}

void TfrmPelmora::AdjustImagePosition()
{
    if (actFit->isChecked() || !imgPreview->Bitmap())
        return;
    const QSize Client = sbxImage->viewport()->size();
    // The widget is at least the viewport and at least the picture. Example: 3000x2000 in an
    // 800x600 viewport gives 3000x2000 and scrolls; 400x300 gives 800x600.
    imgPreview->setGeometry(0, 0, std::max(FBitmap.width(), Client.width()),
                            std::max(FBitmap.height(), Client.height()));
}

void TfrmPelmora::actFitExecute()
{
    // The choice is stored in ImageShrink, and the timer reloads the picture, since the decode
    // size depends on fit mode.
    ImageShrink = actFit->isChecked();
    PreviewTimer->start();
    // Fitted, the picture fills the scroll box and is drawn proportionally;
    // at actual size it scrolls.
    sbxImage->setWidgetResizable(actFit->isChecked());
    imgPreview->SetProportional(actFit->isChecked());
    if (!actFit->isChecked())
        AdjustImagePosition();
}

// ---------------------------------------------------------------- texts

QString TfrmPelmora::ShortInfoName(const QString &Name)
{
    // Names of at most 60 characters are kept. Example: a 70-character name ending ".jpeg" keeps
    // 53 base characters, then "..", then ".jpeg", which is 60 in all. An extension longer than 58
    // characters leaves the base empty.
    if (Name.length() <= 60)
        return Name;
    const int Dot = Name.lastIndexOf(QLatin1Char('.'));
    const QString Ext = Dot >= 0 ? Name.mid(Dot) : QString();
    const QString Base = Dot >= 0 ? Name.left(Dot) : Name;
    return Base.left(std::max(0, int(58 - Ext.length()))) + QStringLiteral("..") + Ext;
}

void TfrmPelmora::UpdateImageInfo()
{
    const int Row = GetActiveListItem();
    if (!IsFileRow(Row))
        return;
    const QLocale Locale;
    const QString Name = ShortInfoName(QFileInfo(FCurrentFile).fileName());
    // Row numbers are shown 1-based, with the locale's digit grouping.
    const QString N = Locale.toString(Row + 1);
    const QString Count = Locale.toString(FFileList->Count());
    const QString Size = FormatKiloBytes(FileSizeOf(FCurrentFile));
    QString Text;
    // Three forms: a picture with its size and megapixels (3000x2000 gives "6.0 mp"), a video or
    // animated GIF once its size is known, or name and size only.
    if (imgPreview->Bitmap() && !FBitmap.isNull())
        Text = QStringLiteral("%1 of %2 / %3 / %4 x %5 (%6 mp) / %7")
                   .arg(N, Count, Name)
                   .arg(FBitmapW)
                   .arg(FBitmapH)
                   .arg(Locale.toString(double(FBitmapW) * FBitmapH / 1000000.0, 'f', 1), Size);
    else if ((FCurrentFileType == ftVideo || FAnimatedGif) && FVideoSizeKnown)
        Text = QStringLiteral("%1 of %2 / %3 / %4 x %5 / %6")
                   .arg(N, Count, Name)
                   .arg(FVideoW)
                   .arg(FVideoH)
                   .arg(Size);
    else
        Text = QStringLiteral("%1 of %2 - %3 - %4").arg(N, Count, Name, Size);
    panImgInfo->SetText(Text);
}

void TfrmPelmora::UpdateFileInfoPanel(const QString &FileName)
{
    // The panel is skipped while hidden and disabled. An empty name leaves the labels as they were
    // but still places the panels.
    if (!panFileInfo->isVisible() && !panFileInfo->isEnabled())
        return;
    if (!FileName.isEmpty()) {
        const QFileInfo Info(FileName);
        lblFileNameValue->setText(Info.fileName());
        lblFileSizeValue->setText(FormatByteSize(FileSizeOf(FileName)));
        lblFileDescriptionValue->setText(FileTypeName(FileName));
        const QString Ext = Info.suffix().toLower();
        // The suffix is lower-cased, so "ZIP" and "Rar" also show the archive button.
        btnViewArchive->setVisible(Ext == QLatin1String("zip") || Ext == QLatin1String("rar"));
    }
    PlacePreviewPanels();
}

void TfrmPelmora::ShowErrorPanel(const QString &ErrorMsg, bool FileOpenError)
{
    lblErrorLink->hide();
    lblError->setText(ErrorMsg);
    // The repair buttons appear only when the listed file is missing.
    btnRemoveNonExistingItems->setVisible(FileOpenError);
    btnSpecifyNewLocation->setVisible(FileOpenError);
    panError->show();
    // raise keeps the error panel above the image and the file info panel.
    panError->raise();
    PlacePreviewPanels();
}

// ---------------------------------------------------------------- repairs

void TfrmPelmora::btnRemoveNonExistingItemsClick()
{
    TIGProject *P = ShownProject();
    // Repairs act only on a project node.
    if (!P)
        return;
    TFileList *Files = P->FileList();
    // Deleting from the end keeps the indexes of entries not yet checked valid.
    for (int i = Files->Count() - 1; i >= 0; --i)
        if (!QFileInfo::exists(Files->Strings(i))) {
            Files->Delete(i);
            P->MarkChanged();
        }
    // The node is reloaded so the list reflects the shortened project.
    tvProjectsChange(tvProjects->currentItem());
}

void TfrmPelmora::btnSpecifyNewLocationClick()
{
    TIGProject *P = ShownProject();
    if (!P)
        return;
    TFileList *Files = P->FileList();
    const bool WasSorted = Files->Sorted();
    // Sorting is off while paths are rewritten, so an index in Moves still names the same entry
    // after SetStrings.
    Files->SetSorted(false);
    struct TRestore {
        std::function<void()> Fn;
        // The destructor runs on every exit, including a cancelled dialog and exceptions, so
        // sorting, the progress bar and the actions are always put back.
        ~TRestore() { Fn(); }
    } Restore{[this, Files, WasSorted] {
        Files->SetSorted(WasSorted);
        LoadPB->hide();
        SetActionsSuspended(false);
    }};

    QFileDialog Dialog(this, QStringLiteral("Select destination folder"),
                       DialogStartFolder({P->DestinationDir(), DefDestDir}));
    Dialog.setObjectName(QStringLiteral("dlgSelectDestination"));
    Dialog.setFileMode(QFileDialog::Directory);
    Dialog.setOption(QFileDialog::ShowDirsOnly);
    Dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty())
        return;
    SetActionsSuspended(true);
    LoadPB->setValue(0);
    LoadPB->show();
    // Paths on this system differ by letter case: the old folder must match exactly.
    const QString Old = AddPathSlash(P->DestinationDir());
    // Example: Old "/old/dl/", New "/new/dl/"; the entry "/old/dl/a/x.jpg" maps to
    // "/new/dl/a/x.jpg". Entries outside Old are not touched.
    const QString New = AddPathSlash(Dialog.selectedFiles().first());
    // A file there is taken only when it is the listed one by its size; one
    // the list knows no size of (a list from before sizes were kept) is taken
    // as found, so the program never deletes or moves it. Another file of a
    // listed name stays the user's: its entry keeps the old path. An entry
    // with nothing there gets the new path, as the files it stands for are
    // expected there.
    struct TMove {
        int Index;
        QString Path;
        int64_t TakenSize; // -1: nothing there
    };
    std::vector<TMove> Moves;
    int Taken = 0;
    int Missing = 0;
    int OtherFiles = 0;
    const int Count = Files->Count();
    // A maximum of at least 1 avoids a 0..0 range, which QProgressBar shows as busy.
    LoadPB->setMaximum(std::max(1, Count));
    for (int i = 0; i < Count; ++i) {
        const QString Path = Files->Strings(i);
        if (Path.startsWith(Old)) {
            const QString Moved = New + Path.mid(Old.length());
            const QFileInfo There(Moved);
            if (!There.exists()) {
                Moves.push_back({i, Moved, -1});
                ++Missing;
            } else if (!There.isFile() ||
                       (Files->IsFileSizeKnown(i) && !Files->FileSizeMatches(i, There.size()))) {
                ++OtherFiles;
            } else {
                Moves.push_back({i, Moved, There.size()});
                ++Taken;
            }
        }
        LoadPB->setValue(i + 1);
    }
    QString NotTaken;
    if (OtherFiles > 0)
        NotTaken = QStringLiteral(" %1 %2 not taken: %3 size is not the listed one.")
                       .arg(CountText(OtherFiles, QStringLiteral("file")) + QStringLiteral(" there"),
                            OtherFiles == 1 ? QStringLiteral("was") : QStringLiteral("were"),
                            OtherFiles == 1 ? QStringLiteral("its") : QStringLiteral("their"));
    // Paths, including those of missing entries, are rewritten only when at least one file was
    // taken. Otherwise the list and the destination stay as they were.
    if (Taken > 0) {
        for (const TMove &M : Moves) {
            Files->SetStrings(M.Index, M.Path);
            // A size is recorded only for entries that had none, so later checks can compare
            // against it.
            if (M.TakenSize >= 0 && !Files->IsFileSizeKnown(M.Index)) {
                Files->SetIsFound(M.Index, true);
                Files->SetFileSize(M.Index, M.TakenSize);
            }
        }
        P->SetDestinationDir(New);
        P->MarkChanged();
        const QString TakenText = CountText(Taken, QStringLiteral("file")) + QStringLiteral(" taken.");
        ShowInfoBox(Missing > 0 || OtherFiles > 0
                        ? TakenText + NotTaken +
                              QStringLiteral(" Some files not found, try to remove non-existing items and "
                                             "re-download the project.")
                        : QStringLiteral("All files have been found! ") + TakenText);
    } else {
        ShowWarningBox(QStringLiteral("Files not found.") + NotTaken);
    }
    // The node is reloaded either way to show the new state.
    tvProjectsChange(tvProjects->currentItem());
}

// ---------------------------------------------------------------- mouse

void TfrmPelmora::BeginImageDrag(int X, int Y)
{
    // The positions are kept in viewport coordinates, since the picture widget itself moves as it
    // scrolls.
    FLastX = X + imgPreview->x();
    FLastY = Y + imgPreview->y();
    FDragImage = true;
}

void TfrmPelmora::DragImageTo(int X, int Y)
{
    imgPreview->setCursor(Qt::SizeAllCursor);
    const int NX = X + imgPreview->x();
    const int NY = Y + imgPreview->y();
    QScrollBar *H = sbxImage->horizontalScrollBar();
    QScrollBar *V = sbxImage->verticalScrollBar();
    // The new value is the old one plus (last minus now). Dragging 10 px right lowers the value by
    // 10, so the picture follows the mouse. The scroll bar clamps to its range.
    H->setValue(FLastX + H->value() - NX);
    V->setValue(FLastY + V->value() - NY);
    FLastX = NX;
    FLastY = NY;
}

void TfrmPelmora::EndImageDrag()
{
    FDragImage = false;
    imgPreview->unsetCursor();
}

void TfrmPelmora::imgPreviewDblClick()
{
    const int Row = GetActiveListItem();
    // Without a current row the double click does nothing. A file row goes full screen; any other
    // row opens like a list double click.
    if (Row < 0)
        return;
    if (IsFileRow(Row))
        actFullscreen->trigger();
    else
        lvImagesDblClick();
}

bool TfrmPelmora::PreviewEvent(QObject *Watched, QEvent *Event)
{
    // While closing, every event passes through untouched.
    if (FClosing)
        return false;
    const QEvent::Type Type = Event->type();
    // A body resize re-centres the panels, refits a visible video, and resizes the picture unless
    // the full-screen form holds it.
    if (Watched == panPreviewBody && Type == QEvent::Resize) {
        // panPreviewResize
        PlacePreviewPanels();
        if (panPlayer->isVisible())
            UpdateVideoWindow();
        if (!FullScreenShowing())
            AdjustImagePosition();
        return false;
    }
    if (Watched == panPlayerNav && Type == QEvent::Resize) {
        FitPlayerNav();
        return false;
    }
    // The player always covers the whole scroll area.
    if (Watched == sbxImage && Type == QEvent::Resize) {
        panPlayer->setGeometry(sbxImage->rect());
        if (panPlayer->isVisible())
            UpdateVideoWindow();
        return false;
    }
    // Slider events return false, so the slider still moves. Releasing the volume slider gives
    // focus back to the file list.
    if (Watched == tbMediaVol || Watched == tbMediaPos) {
        auto *Bar = static_cast<QSlider *>(Watched);
        if (Type == QEvent::MouseButtonPress)
            TrackBarMouseDown(Bar, static_cast<QMouseEvent *>(Event)->position().toPoint().x());
        else if (Type == QEvent::MouseButtonRelease && Bar == tbMediaVol)
            FocusFileList();
        return false;
    }
    auto *W = qobject_cast<QWidget *>(Watched);
    const bool OnPicture = Watched == imgPreview;
    const bool OnPlayer = Watched == VideoWindow || Watched == panPlayer;
    // Wheel down moves to the next file and up to the previous one. A purely horizontal wheel
    // passes through.
    if (Type == QEvent::Wheel && (OnPicture || OnPlayer)) {
        const int Delta = static_cast<QWheelEvent *>(Event)->angleDelta().y();
        if (Delta == 0)
            return false;
        return WheelHandler(Delta < 0 ? moNext : moPrevious, W);
    }
    if (Type == QEvent::MouseButtonDblClick && (OnPicture || OnPlayer)) {
        imgPreviewDblClick();
        return true;
    }
    // A middle click toggles the favourite action found by name and is consumed even when that
    // action is missing or disabled. A left click starts a drag only on a picture shown at actual
    // size.
    if (Type == QEvent::MouseButtonPress && (OnPicture || Watched == VideoWindow)) {
        auto *Mouse = static_cast<QMouseEvent *>(Event);
        if (Mouse->button() == Qt::MiddleButton) {
            if (QAction *Fav = findChild<QAction *>(QStringLiteral("actMarkAsFavorite")))
                if (Fav->isEnabled())
                    Fav->trigger();
            return true;
        }
        if (Mouse->button() == Qt::LeftButton && OnPicture && imgPreview->Bitmap() && !actFit->isChecked()) {
            BeginImageDrag(Mouse->position().toPoint().x(), Mouse->position().toPoint().y());
            return true;
        }
        return false;
    }
    // Mouse moves pass through. They drag the picture and are forwarded, in the full-screen form's
    // coordinates, while that form shows.
    if (Type == QEvent::MouseMove && (OnPicture || OnPlayer || Watched == sbxImage->viewport())) {
        auto *Mouse = static_cast<QMouseEvent *>(Event);
        if (FDragImage && OnPicture)
            DragImageTo(Mouse->position().toPoint().x(), Mouse->position().toPoint().y());
        if (FullScreenShowing()) {
            const QPoint P = frmFullScreen->mapFromGlobal(Mouse->globalPosition().toPoint());
            frmFullScreen->FormMouseMove(P.x(), P.y());
        }
        return false;
    }
    // Releasing only ends a drag that started on the picture.
    if (Type == QEvent::MouseButtonRelease && OnPicture && FDragImage) {
        EndImageDrag();
        return true;
    }
    return false;
}
