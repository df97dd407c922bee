#pragma once

#include "PLForm.h"

#include <QBitArray>
#include <QFlags>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <cstdint>
#include <functional>

class QTimer;
class QWebChannel;
class QWebEnginePage;
class QWebEngineView;
class TContributeEvents;
class TContributePage;
class TIGProject;

// Kinds of files a project holds, as the gallery groups them.
enum TProjectFileKind : unsigned { pfkImage = 1, pfkVideo = 2, pfkAudio = 4, pfkOther = 8 };
using TProjectFileKinds = QFlags<TProjectFileKind>;
Q_DECLARE_OPERATORS_FOR_FLAGS(TProjectFileKinds)

// A picture or a video by the MIME type of its extension.
bool IsMediaFile(const QString &FileName);

// Count: files with known sides, and media files of unknown sides. AvgW and
// AvgH: the average long and short side of the counted files, rounded down
// to tens (0 when none was counted). Types: the kinds of the files present.
void GetProjectStatistics(TIGProject *Project, int32_t &Count, int32_t &AvgW, int32_t &AvgH,
                          TProjectFileKinds &Types);

// "images,video,audio,other" for the kinds present, in this order.
QString ProjectFileKindsText(TProjectFileKinds Types);

// ---- The gallery form ----

// The multipart boundary of thumbnail uploads.
extern const QByteArray UploadBoundary;
// The body of a multipart form post: one part per text field, then one per
// file ("001-name", "002-name", ...). Raises when the name and value lists
// differ in length.
QByteArray UploadFilesBody(const QStringList &Names, const QStringList &Values, const QStringList &FileNames,
                           const QStringList &FileValues);
// The gallery's check value: P x F with 32-bit wrap-around, where P is the
// product of the averages (77 when it is 0) and F the number of files.
int32_t ContributeMd5(const QString &AvgW, const QString &AvgH, int32_t FileCount);
// Whole MiB, fraction dropped.
int64_t ContributeTotalSizeMiB(int64_t Bytes);
// The project's export text for the public gallery: lines joined with CR LF,
// trimmed, with no user names or passwords in the start addresses.
QString GetProjectContent(TIGProject *Project);

// ---- The gallery dialog ----

// Shows the gallery's contribute page for a project. The page and the dialog
// work together through element ids: the dialog fills in the title, puts
// thumbnails of the project's files into the preview slots, checks and
// completes the form when the user submits it, uploads the thumbnails when
// the answer page asks for them, and keeps the gallery id the answer gives.
// Only pages of the maker's gallery site take part; the form goes out only
// after the user's own click on its submit element.
class TfrmContribute : public TPLForm
{
    Q_OBJECT
public:
    explicit TfrmContribute(TIGProject *Project, QWidget *Parent = nullptr);
    ~TfrmContribute() override;

    QWebEngineView *WB = nullptr;
    QTimer *tmStart = nullptr;

    // The address of the first page.
    static QUrl ContributeUrl();
    // True for addresses on the maker's gallery site (scheme, host and port).
    static bool IsGalleryUrl(const QUrl &Url);

    void GetProjectInfo();
    int32_t ProjectId() const { return FProjectId; }
    QWebEnginePage *Page() const;
    // The temporary thumbnail shown in each preview slot.
    const QStringList &ThumbList() const { return FThumbList; }

    // The page's requests; the channel object calls them with the element's id.
    void SubmitForm();
    void CloseWindow();
    void GenerateThumbnails();
    void GenerateThumbnail(const QString &Id, int Width, int Height);

private:
    void tmStartTimer();
    void WBDocumentComplete(bool Ok);
    void FillForm();
    void FormFilled(const QVariantMap &Info);
    void PlaceThumbnails(const QVariantList &Slots);
    void SubmitChecked(const QVariantMap &Values);
    void UploadImages();
    void DeletePreviewImage();
    void RunScript(const QString &Script, std::function<void(const QVariant &)> Done = {});

    TIGProject *FProject;
    int32_t FProjectId = 0;
    QStringList FThumbList;
    QString FUploadUrl;
    QBitArray FUsed;
    int32_t FSaveImgCount = 0;
    int32_t FImgCount = 0;
    QString FAvgW, FAvgH;
    QString FFileTypes;
    int32_t FMaxSize = 0;
    int32_t FFavs = 0;
    // Set by a submit the user clicked; an answer page's upload request is
    // followed once per submit.
    bool FSubmitted = false;
    // A page of the gallery is loaded and driven.
    bool FGalleryPage = false;
    bool FClosingDown = false;
    TContributePage *FPage = nullptr;
    QWebChannel *FChannel = nullptr;
    TContributeEvents *FEvents = nullptr;
};

// Shows the gallery dialog modally; the gallery id the last answer page gave,
// 0 when none did and -1 when it was not a number.
int32_t ShowContribute(TIGProject *Project, QWidget *Parent = nullptr);
