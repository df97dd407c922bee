/*
 * Keeps a project's state on disk and in memory. Settings and counters go through a TParamStream
 * bound to the members, while URL lists, titles, auto-numbers and the list of downloaded files
 * live in side files named after the project's index plus an extension. Each project holds an
 * index registered for the whole process: DrawNewIndex picks one unused in memory and on disk, and
 * loading a file stored under another name moves the project and its side files to the index's
 * name. The file list is loaded on demand, saved when changed, and freed while the project is not
 * started; saves go through QSaveFile.
 */
#include "GeneralHelpers.h"
#include "IGClasses.h"
#include "IGGlobal.h"
#include "IGGlobalSettings.h"
#include "IGUtils.h"
#include "PathSafety.h"
#include "SplashStatus.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSaveFile>
#include <QTimer>
#include <cerrno>
#include <random>

namespace
{

// Side files share the project's base file name and differ only by these extensions.
const QString ExtProcessed = QStringLiteral(".plp");
const QString ExtResume = QStringLiteral(".plr");
const QString ExtQueued = QStringLiteral(".plq");
const QString ExtTitles = QStringLiteral(".plt");
const QString ExtAutoNames = QStringLiteral(".pla");
const QString ExtFileList = QStringLiteral(".plf");
const QString ExtDataStore = QStringLiteral(".db3");

// The last run's message is written only when there is one, so a project
// without it keeps the file the older versions wrote, byte for byte.
constexpr int RunMessageGroup = 1;

// Indexes of the projects alive in this process. A new index is drawn from
// one generator seeded once and checked against these and against the files
// of the projects folder, so two projects made in the same instant never
// share a project file.
QMutex IndexLock; // guards LiveIndexes and IndexGenerator
QHash<int32_t, int> LiveIndexes;

std::mt19937 &IndexGenerator()
{
    // Seeded once from random_device on first use; it is drawn from only while IndexLock is held.
    static std::mt19937 generator{std::random_device{}()};
    return generator;
}

// Counts holders per index, so two projects loaded from copies of one file show up as sharing it.
void RetainIndex(int32_t Index)
{
    QMutexLocker lock(&IndexLock);
    ++LiveIndexes[Index];
}

// The entry goes when its count reaches zero; an unknown index is ignored.
void ReleaseIndex(int32_t Index)
{
    QMutexLocker lock(&IndexLock);
    auto it = LiveIndexes.find(Index);
    if (it != LiveIndexes.end() && --it.value() <= 0)
        LiveIndexes.erase(it);
}

bool ProjectFilesExist(const QString &Base)
{
    // A project file set aside as unloadable keeps its index.
    return QFile::exists(Base) || QFile::exists(Base + ExtFileList) || QFile::exists(Base + ExtDataStore) ||
           QFile::exists(Base + ExtResume) || QFile::exists(Base + QStringLiteral(".bad"));
}

// Folder: where the project files lie (the projects folder unless a file is
// loaded from elsewhere).
int32_t DrawNewIndex(const QString &Folder)
{
    QMutexLocker lock(&IndexLock);
    // The draw plus 100 gives indexes from 100 up, below the int32 maximum. An index is taken only
    // if no live project holds it and no project file uses its name, and it is registered before
    // the lock is released, so two draws at once cannot return the same one.
    std::uniform_int_distribution<int32_t> range(0, 0x7FFFFF37 - 1);
    for (;;) {
        const int32_t index = range(IndexGenerator()) + 100;
        if (LiveIndexes.contains(index) || ProjectFilesExist(Folder + TIGProject::IndexToFileName(index)))
            continue;
        ++LiveIndexes[index];
        return index;
    }
}

// True when more than one live project has registered this index.
bool IndexSharedWithOthers(int32_t Index)
{
    QMutexLocker lock(&IndexLock);
    return LiveIndexes.value(Index) > 1;
}

// The default download folder and whether project folders stay relative to
// it, as the program settings give them.
QString DefaultDestDir()
{
    return DefDestDir;
}

bool KeepDestinationsRelative()
{
    return DeveloperVersion;
}

QString WithoutLineBreaks(QString S)
{
    S.remove(QLatin1Char('\r'));
    S.remove(QLatin1Char('\n'));
    return S;
}

// Replaces the file atomically with the text Write hands to its writer,
// written in pieces as it comes.
template <typename F> void WriteTextFileAtomically(const QString &FileName, TStrEncoding Encoding, F &&Write)
{
    // QSaveFile replaces the target only on commit; a write error reported as EFileError, or any
    // other exception, leaves the old file in place.
    QSaveFile file(FileName);
    bool written = file.open(QIODevice::WriteOnly);
    if (written) {
        try {
            TTextWriter writer(file, Encoding);
            Write(writer);
            writer.Flush();
        } catch (const EFileError &) {
            written = false;
        }
    }
    if (!written || !file.commit())
        throw EFileError(QStringLiteral("Cannot create file \"%1\". %2").arg(FileName, file.errorString()));
}

// Duplicates are ignored, and sort-by-hash is set before sorting is switched on.
std::unique_ptr<TStrList> MakeList(bool Sorted, bool SortByHash)
{
    auto list = std::make_unique<TStrList>();
    list->SetDuplicates(dupIgnore);
    list->SetSortByHash(SortByHash);
    list->SetSorted(Sorted);
    return list;
}

} // namespace

// The index is drawn in ProjectsDir at construction, so each project has its own base name from
// the start. Changes to the processed, queued, resume and start lists mark the project changed.
TIGProject::TIGProject(TDownloadManager *DM)
    : FParamStream(std::make_unique<TParamStream>()), FFailedUrls(MakeList(true, false)),
      FProcessedUrls(MakeList(false, true)), FResumeUrls(std::make_unique<TResumeUrls>()),
      FUrlTitles(std::make_unique<TStrStrDictionary>()),
      FAutoFileNames(std::make_unique<TStrIntDictionary>()), FDM(DM),
      FStartUrls(std::make_unique<TStrList>()), FQueuedLinks(MakeList(true, true)),
      FWorkLinks(MakeList(true, false)), FAllowedPaths(MakeList(true, false))
{
    FSettings = std::make_unique<TIGProjectSettings>(this);
    FIndex = DrawNewIndex(ProjectsDir);
    FBaseFileName = ProjectsDir + IndexToFileName(FIndex);
    FResumeUrls->SetImagesAreFirst(true);
    const auto mark = [this](TStrList *) { MarkChanged(); };
    FProcessedUrls->OnChange = mark;
    FQueuedLinks->OnChange = mark;
    FResumeUrls->OnChange = mark;
    FStartUrls->OnChange = mark;
    RegisterParams();
    FSettings->ExcludeFilters()->Add(QStringLiteral("thumb"));
    FSettings->ExcludeFilters()->Add(QStringLiteral("banner"));
}

// Errors from Stop are swallowed, so the index is always released.
TIGProject::~TIGProject()
{
    try {
        Stop();
    } catch (...) {
    }
    ReleaseIndex(FIndex);
}

// Eight upper-case hex digits: 255 gives "000000FF".
QString TIGProject::IndexToFileName(int32_t AIndex)
{
    return QStringLiteral("%1").arg(uint32_t(AIndex), 8, 16, QLatin1Char('0')).toUpper();
}

// Binds each stored name to a member, so saving and loading read and write these fields directly;
// the run message pair has its own group so that SaveToStream can skip it.
void TIGProject::RegisterParams()
{
    TParamStream &p = *FParamStream;
    p.AddParam(QStringLiteral("InternalIndex"), ptInteger, &FIndex);
    p.AddParam(QStringLiteral("Title"), ptString, &FTitle);
    p.AddParam(QStringLiteral("DestDir"), ptString, &FDestinationDir);
    p.AddParam(QStringLiteral("StartingAddresses"), ptStrings, FStartUrls.get());
    p.AddParam(QStringLiteral("WorkLinks"), ptStrings, FWorkLinks.get());
    p.AddParam(QStringLiteral("AllowedPaths"), ptStrings, FAllowedPaths.get());
    p.AddParam(QStringLiteral("Status"), ptInteger, &FStatusRecord);
    p.AddParam(QStringLiteral("ManualLogin"), ptBoolean, &FManualLogin);
    p.AddParam(QStringLiteral("LastSelectedFile"), ptString, &FLastSelectedFile);
    p.AddParam(QStringLiteral("TotalFileSize"), ptInt64, &FTotalFileSize);
    p.AddParam(QStringLiteral("TotalFileCount"), ptInteger, &FTotalFileCount);
    p.AddParam(QStringLiteral("TotalPageSize"), ptInt64, &FTotalPageSize);
    p.AddParam(QStringLiteral("TotalPageCount"), ptInteger, &FTotalPageCount);
    p.AddParam(QStringLiteral("FileCount"), ptInteger, &FFileCount);
    p.AddParam(QStringLiteral("RepositoryId"), ptInteger, &FRepositoryId);
    p.AddParam(QStringLiteral("ReadyToContribute"), ptBoolean, &FReadyToContribute);
    p.AddParam(QStringLiteral("RunMessage"), ptString, &FRunMessage, RunMessageGroup);
    p.AddParam(QStringLiteral("RunDetails"), ptString, &FRunDetails, RunMessageGroup);
    FSettings->RegisterParams(p, QStringLiteral("IgnoreMainPage"));
}

// The file count and status are first copied into their stored fields, since only those are bound.
// The stream is detached on both paths, so the parameter stream keeps no device after the call.
void TIGProject::SaveToStream(QIODevice &Stream)
{
    if (FFileList)
        FFileCount = FFileList->Count();
    FSettings->BeforeParamsSave();
    FStatusRecord = int32_t(FStatus);
    TParamGroups Skip;
    Skip.set(RunMessageGroup, FRunMessage.isEmpty() && FRunDetails.isEmpty());
    try {
        FParamStream->SaveToStream(&Stream, Skip);
    } catch (...) {
        FParamStream->SetStream(nullptr);
        throw;
    }
    FParamStream->SetStream(nullptr);
    FChanged = false;
}

// The file list is saved first, so the stored FileCount matches it. SaveToStream clears FChanged,
// which is why a failed commit sets it again.
void TIGProject::SaveToFile(const QString &FileName)
{
    if (FFileList)
        SaveFileList();
    QSaveFile file(FileName);
    if (!file.open(QIODevice::WriteOnly))
        throw EFileError(QStringLiteral("Cannot create file \"%1\". %2").arg(FileName, file.errorString()));
    SaveToStream(file);
    if (!file.commit()) {
        FChanged = true;
        throw EFileError(QStringLiteral("Cannot create file \"%1\". %2").arg(FileName, file.errorString()));
    }
}

void TIGProject::LoadFromStream(QIODevice &Stream)
{
    // Image names, image URLs, processed URLs and resume URLs are legacy keys, bound only for this
    // load to locals or lists and then moved out.
    FChanged = false;
    TStrList imageFileNames;
    TStrList imageUrls;
    const QString keyNames = QStringLiteral("ImageFileNames");
    const QString keyUrls = QStringLiteral("ImageUrls");
    const QString keyProcessed = QStringLiteral("ProcessedUrls");
    const QString keyResume = QStringLiteral("ResumeUrls");
    TParamStream &p = *FParamStream;
    p.AddParam(keyNames, ptStrings, &imageFileNames);
    p.AddParam(keyUrls, ptStrings, &imageUrls);
    p.AddParam(keyProcessed, ptStrings, FProcessedUrls.get());
    p.AddParam(keyResume, ptStrings, FResumeUrls.get());
    // The legacy keys are read only; none of them may outlive this call.
    struct LegacyKeys {
        TParamStream &Params;
        QStringList Names;
        ~LegacyKeys()
        {
            for (const QString &name : Names)
                Params.DeleteParam(name);
        }
    } legacy{p, {keyNames, keyUrls, keyProcessed, keyResume}};

    // Set before loading so that it stays off unless the stream sets it.
    FSettings->SetScanImageLinks(false);
    FRunMessage.clear();
    FRunDetails.clear();
    FSettings->BeforeParamsLoad();
    FStatusRecord = int32_t(FStatus);
    // The stream may carry another index; the registry moves to it whether or not the load
    // finishes.
    const int32_t oldIndex = FIndex;
    try {
        p.LoadFromStream(&Stream);
    } catch (...) {
        FSettings->AfterParamsLoad();
        if (FIndex != oldIndex) {
            RetainIndex(FIndex);
            ReleaseIndex(oldIndex);
        }
        throw;
    }
    FSettings->AfterParamsLoad();
    if (FIndex != oldIndex) {
        RetainIndex(FIndex);
        ReleaseIndex(oldIndex);
    }
    // Only the low byte holds the status, and values beyond psFinished load as psStopped.
    const uint8_t status = uint8_t(uint32_t(FStatusRecord) & 0xFF);
    FStatus = status <= psFinished ? TIGProjectStatus(status) : psStopped;
    SetSplashStatus(QStringLiteral("Loading\n\"%1\"...").arg(FTitle));

    // Legacy URL lists stored in the project go to the working files and are then emptied, so they
    // are not kept in memory.
    if (FProcessedUrls->Count() > 0 || FResumeUrls->Count() > 0) {
        SaveResumeUrls();
        FProcessedUrls->Clear();
        FResumeUrls->Clear();
    }
    p.DeleteParam(keyProcessed);
    p.DeleteParam(keyResume);

    // The legacy file list is converted only when names and URLs pair up one to one.
    if (imageFileNames.Count() > 0 && imageFileNames.Count() == imageUrls.Count())
        ConvertLegacyFileList(imageFileNames, imageUrls);
    p.DeleteParam(keyNames);
    p.DeleteParam(keyUrls);

    // Resolving and storing again brings the stored destination to its current relative or
    // absolute form.
    FDestinationDir = DestinationDir();
    SetDestinationDir(FDestinationDir);
    // An older file without a total takes the file count.
    if (FTotalFileCount == 0 && FFileCount > 0)
        FTotalFileCount = FFileCount;
    FSettings->UpdateMimeFilters();
}

// The projects are backed up once per process, before the first conversion. The new list is sorted
// by hash, deduplicated, marked changed, written to the file-list file and then freed.
void TIGProject::ConvertLegacyFileList(TStrList &Names, TStrList &Urls)
{
    static bool backedUp = false;
    if (!backedUp) {
        backedUp = true;
        SetSplashStatus(QStringLiteral("Backing up project files..."));
        BackupProjects();
    }
    SetSplashStatus(QStringLiteral("Converting\n\"%1\"...").arg(FTitle));
    auto list = std::make_unique<TFileList>();
    for (int i = 0; i < Names.Count(); ++i)
        list->AddRec(Names[i], Urls[i], QString(), 0, 0, false);
    FChanged = true;
    list->SetSortByHash(true);
    list->SetSorted(true);
    list->RemoveDuplicates();
    list->OnChange = [this](TStrList *) { MarkChanged(); };
    list->SetIsChanged(true);
    FFileList = std::move(list);
    SaveAndFreeFileList();
}

void TIGProject::LoadFromFile(const QString &FileName)
{
    {
        QFile file(FileName);
        if (!file.open(QIODevice::ReadOnly))
            throw EFileError(QStringLiteral("Cannot open file \"%1\". %2").arg(FileName, file.errorString()));
        FBaseFileName = FileName;
        // A stream without FileCount leaves -1, and the list is then read once to count it and
        // freed again.
        FFileCount = -1;
        LoadFromStream(file);
    }
    if (FFileCount < 0) {
        LoadFileList();
        SaveAndFreeFileList();
    }
    const QFileInfo info(FileName);
    const QString folder = info.absolutePath() + QLatin1Char('/');
    // File names compare with case here: the project is always saved under
    // the upper-case form, and a second spelling would outlive it.
    if (info.fileName() == IndexToFileName(FIndex))
        return;
    // A copy under another name: the project moves to its proper name, and
    // the copy goes only once the project is safely saved there. When that
    // name belongs to another project (a copied project file), this one gets
    // an index of its own instead of being saved over the other.
    const int32_t oldIndex = FIndex;
    // A new index is drawn, and the old one released, when another live project holds this index
    // or a file under its name already exists. Example: index 6699 loaded from "backup" is saved
    // as "00001A2B" in the same folder, and "backup" is removed afterwards.
    if (IndexSharedWithOthers(FIndex) || QFile::exists(folder + IndexToFileName(FIndex))) {
        FIndex = DrawNewIndex(folder);
        ReleaseIndex(oldIndex);
    }
    const QString properBase = folder + IndexToFileName(FIndex);
    FBaseFileName = properBase;
    // If saving fails, the base name and any new index go back to their former values, and the
    // copy is kept.
    try {
        SaveToFile(properBase);
    } catch (...) {
        FBaseFileName = FileName;
        if (FIndex != oldIndex) {
            RetainIndex(oldIndex);
            ReleaseIndex(FIndex);
            FIndex = oldIndex;
        }
        throw;
    }
    // Side files are renamed only where the proper name has none, so no existing file is
    // overwritten.
    for (const QString &ext :
         {ExtProcessed, ExtResume, ExtQueued, ExtTitles, ExtAutoNames, ExtFileList, ExtDataStore}) {
        if (QFile::exists(FileName + ext) && !QFile::exists(properBase + ext))
            QFile::rename(FileName + ext, properBase + ext);
    }
    QFile file(FileName);
    // errno is cleared so that the message comes from the system only when remove set it.
    errno = 0;
    if (!file.remove())
        throw Exception(errno ? SystemErrorText(errno) : file.errorString());
}

// An empty stored folder means the default; a leading '\' marks a folder relative to the default,
// kept below it; anything else is used as given, ending in a slash.
QString TIGProject::ResolveDestinationDir(const QString &Stored, const QString &DefDir)
{
    if (Stored.isEmpty())
        return AddPathSlash(DefDir);
    if (Stored.startsWith(QLatin1Char('\\')) && !DefDir.isEmpty()) {
        // Imported project text can carry "..": the folder stays below DefDestDir.
        return ConfineFolder(AddPathSlash(DefDir), Stored.mid(1));
    }
    return AddPathSlash(Stored);
}

// The inverse of ResolveDestinationDir: a value under DefDir loses that prefix and gains a leading
// '\'. Example: DefDir "/d/" and "/d/pics/" give "\pics/", and DefDir itself gives "\".
QString TIGProject::RelativeDestinationDir(const QString &Value, const QString &DefDir)
{
    if (DefDir.isEmpty() || !Value.startsWith(DefDir))
        return Value;
    QString rest = Value.mid(DefDir.size());
    if (rest.isEmpty())
        return QStringLiteral("\\");
    if (!rest.startsWith(QLatin1Char('\\')))
        rest.prepend(QLatin1Char('\\'));
    return rest;
}

// When relative folders are not kept, a stored relative folder is replaced by its absolute form
// the first time it is read.
QString TIGProject::DestinationDir()
{
    const QString defDir = DefaultDestDir();
    const QString resolved = ResolveDestinationDir(FDestinationDir, defDir);
    if (FDestinationDir.startsWith(QLatin1Char('\\')) && !defDir.isEmpty() && !KeepDestinationsRelative())
        FDestinationDir = resolved;
    return resolved;
}

void TIGProject::SetDestinationDir(const QString &Value)
{
    FDestinationDir = KeepDestinationsRelative() ? RelativeDestinationDir(Value, DefaultDestDir()) : Value;
}

// Loads the list on first use; later calls return the same list until it is freed.
TFileList *TIGProject::FileList()
{
    if (!FFileList)
        LoadFileList();
    return FFileList.get();
}

// When no list is loaded, reads the file into a temporary list, so the project keeps nothing in
// memory.
QStringList TIGProject::ListedFiles()
{
    if (FFileList)
        return FFileList->ToStringList();
    TFileList list;
    const QString fileName = WorkingFileName(ExtFileList);
    if (QFile::exists(fileName))
        list.LoadFromFile(fileName, seUtf8Bom);
    return list.ToStringList();
}

// Uses the cached count while the list is not loaded.
int32_t TIGProject::FileCount() const
{
    return FFileList ? FFileList->Count() : FFileCount;
}

// The file is read with sorting off, and sorting is turned on only once it is all in; a missing
// file leaves an empty list. The list then counts as unchanged, since it matches the disk.
void TIGProject::LoadFileList()
{
    if (!FFileList) {
        FFileList = std::make_unique<TFileList>();
        FFileList->SetSortByHash(true);
        FFileList->OnChange = [this](TStrList *) { MarkChanged(); };
    }
    FFileList->SetSorted(false);
    const QString fileName = WorkingFileName(ExtFileList);
    if (QFile::exists(fileName))
        FFileList->LoadFromFile(fileName, seUtf8Bom);
    else
        FFileList->Clear();
    FFileList->SetSorted(true);
    FFileList->SetIsChanged(false);
    FFileCount = FFileList->Count();
}

// The count is refreshed even when nothing changed; a failed save keeps the list marked changed,
// so the next save tries again.
void TIGProject::SaveFileList()
{
    if (!FFileList)
        return;
    FFileCount = FFileList->Count();
    if (!FFileList->IsChanged())
        return;
    try {
        FFileList->SaveToFile(WorkingFileName(ExtFileList), seUtf8Bom);
    } catch (...) {
        FFileList->SetIsChanged(true);
        throw;
    }
    FFileList->SetIsChanged(false);
}

// While the project is started the list stays loaded; otherwise it is handed off to be freed after
// FreeAfterMs.
void TIGProject::SaveAndFreeFileList(int FreeAfterMs)
{
    SaveFileList();
    if (!FStarted)
        FreeInBackground(std::move(FFileList), FreeAfterMs);
}

void TIGProject::SaveWorkingList(const TStrList &List, const QString &FileName) const
{
    // One URL per line: a line break inside a URL must not split it in two.
    WriteTextFileAtomically(FileName, seUtf8Bom, [&List](TTextWriter &Out) {
        const QLatin1String crlf("\r\n");
        for (const TStrItem &item : List.Items()) {
            // Each entry ends in CRLF and is written as one record.
            Out << WithoutLineBreaks(item.FString) << crlf;
            Out.EndRecord();
        }
    });
}

void TIGProject::SaveResumeUrls()
{
    SaveWorkingFiles(*FResumeUrls);
}

// Writes the processed, resume, queued, title and auto-number files in that order; when Added is
// given, it goes into the resume file together with Frontier through WriteTextWith.
void TIGProject::SaveWorkingFiles(const TResumeUrls &Frontier, const TResumeUrls *Added)
{
    SaveWorkingList(*FProcessedUrls, WorkingFileName(ExtProcessed));
    WriteTextFileAtomically(WorkingFileName(ExtResume), seUtf8Bom, [&Frontier, Added](TTextWriter &Out) {
        if (Added)
            Frontier.WriteTextWith(*Added, Out);
        else
            Frontier.WriteText(Out);
    });
    SaveWorkingList(*FQueuedLinks, WorkingFileName(ExtQueued));
    FUrlTitles->SaveToFile(WorkingFileName(ExtTitles));
    FAutoFileNames->SaveToFile(WorkingFileName(ExtAutoNames));
}

// The file-list and data-store files are not among these and stay on disk.
void TIGProject::DeleteWorkingFiles()
{
    for (const QString &ext : {ExtProcessed, ExtResume, ExtQueued, ExtTitles, ExtAutoNames})
        QFile::remove(WorkingFileName(ext));
}

// Adds the items waiting in the download manager, the resume URLs and the global link extractor's
// queue; any part that is absent counts as zero.
int TIGProject::QueuedLinksCount() const
{
    return (FDM ? FDM->Count() : 0) + FResumeUrls->Count() +
           (GlobalLinkExtractor ? GlobalLinkExtractor->QueueCount() : 0);
}

// Setting the same status changes nothing and fires no event.
void TIGProject::SetStatus(TIGProjectStatus Value)
{
    if (Value == FStatus)
        return;
    FChanged = true;
    FStatus = Value;
    if (OnChangeStatus)
        OnChangeStatus(this);
}

void TIGProject::SetRunMessage(const QString &Message, const QString &Details)
{
    if (Message == FRunMessage && Details == FRunDetails)
        return;
    FRunMessage = Message;
    FRunDetails = Details;
    FChanged = true;
}

// A restart needs a saved resume file and no run in progress.
bool TIGProject::CanRestart() const
{
    return QFile::exists(WorkingFileName(ExtResume)) && !FStarted && FStatus != psStarted;
}

// Takes effect only while the id is still zero, so the first nonzero value sticks.
void TIGProject::SetRepositoryId(int32_t Value)
{
    if (FRepositoryId == 0)
        FRepositoryId = Value;
}

void TIGProject::ResetSize()
{
    FTotalFileSize = 0;
    FTotalFileCount = 0;
    FTotalPageSize = 0;
    FTotalPageCount = 0;
}

// FileList() first loads the list if it was freed, then it is emptied; DeleteWorkingFiles leaves
// the file-list file on disk.
void TIGProject::Reset()
{
    FWorkLinks->Clear();
    FAllowedPaths->Clear();
    FResumeUrls->Clear();
    FUrlTitles->Clear();
    FAutoFileNames->Clear();
    FFailedUrls->Clear();
    FProcessedUrls->Clear();
    FileList()->Clear();
    FQueuedLinks->Clear();
    FStatus = psStopped;
    ResetSize();
    FSettings->SetFirstScanWebsite(false);
    DeleteWorkingFiles();
}
