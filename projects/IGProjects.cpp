#include "IGClasses.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace
{

// The pool this module made; it lives to program end, past every project list.
TPLLinkExtractorIntf *OwnedLinkExtractor = nullptr;

} // namespace

void FreeGlobalLinkExtractor()
{
    TPLLinkExtractorIntf *pool = OwnedLinkExtractor;
    if (!pool)
        return;
    OwnedLinkExtractor = nullptr;
    if (GlobalLinkExtractor == pool)
        GlobalLinkExtractor = nullptr;
    delete pool;
}

TIGProjects::TIGProjects()
{
    if (!GlobalLinkExtractor) {
        std::unique_ptr<TPLLinkExtractorIntf> pool = CreateLinkExtractor();
        if (pool) {
            OwnedLinkExtractor = pool.release();
            GlobalLinkExtractor = OwnedLinkExtractor;
            // Browser pages must go while the engine still exists; a program
            // that forgets to free the pool has it freed with the application.
            if (QCoreApplication::instance())
                qAddPostRoutine(FreeGlobalLinkExtractor);
        }
    }
}

TIGProjects::~TIGProjects()
{
    DeleteAll();
}

int TIGProjects::CreateNewProject(TDownloadManager *DM)
{
    return Add(new TIGProject(DM));
}

int TIGProjects::Add(TIGProject *Project)
{
    if (!Project)
        return -1;
    int at = IndexOf(Project);
    if (at < 0) {
        FList.emplace_back(Project);
        at = Count() - 1;
    }
    Project->SetOwner(this);
    return at;
}

void TIGProjects::Delete(int Index)
{
    TIGProject *project = FList.at(size_t(Index)).get();
    project->Stop();
    if (FStartedProject == project)
        FStartedProject = nullptr;
    // The entry goes before the project is freed, so nothing finds it half gone.
    std::unique_ptr<TIGProject> owned = std::move(FList[size_t(Index)]);
    FList.erase(FList.begin() + Index);
}

void TIGProjects::DeleteAll()
{
    for (int i = Count() - 1; i >= 0; --i)
        Delete(i);
}

int TIGProjects::IndexOf(const TIGProject *Project) const
{
    for (size_t i = 0; i < FList.size(); ++i)
        if (FList[i].get() == Project)
            return int(i);
    return -1;
}

TIGProject *TIGProjects::GetItemByIndex(int32_t Index) const
{
    for (const auto &project : FList)
        if (project->Index() == Index)
            return project.get();
    return nullptr;
}

TIGProject *TIGProjects::GetItemByRepositoryId(int32_t RepositoryId) const
{
    for (const auto &project : FList)
        if (project->RepositoryId() == RepositoryId)
            return project.get();
    return nullptr;
}

namespace
{

// Inner is Outer or lies below it; both clean paths.
bool FolderWithin(const QString &Inner, const QString &Outer)
{
    if (Inner == Outer)
        return true;
    return Inner.startsWith(Outer) &&
           (Outer.endsWith(QLatin1Char('/')) || Inner.at(Outer.size()) == QLatin1Char('/'));
}

} // namespace

QSet<QString> TIGProjects::ListedByOthers(TIGProject *Project, const QStringList &Paths) const
{
    QSet<QString> Result;
    if (!Project || Paths.isEmpty())
        return Result;
    // Paths are compared clean: two projects may spell one folder differently.
    QHash<QString, QString> Wanted;
    const QString Dest = QDir::cleanPath(Project->DestinationDir());
    QSet<QString> Roots{Dest};
    for (const QString &Path : Paths) {
        const QString Clean = QDir::cleanPath(Path);
        Wanted.insert(Clean, Path);
        const QString Folder = QFileInfo(Clean).path();
        if (!FolderWithin(Folder, Dest))
            Roots.insert(Folder);
    }
    for (const auto &Other : FList) {
        if (Other.get() == Project)
            continue;
        const QString OtherDest = QDir::cleanPath(Other->DestinationDir());
        const bool Near = std::any_of(Roots.cbegin(), Roots.cend(), [&](const QString &Root) {
            return FolderWithin(Root, OtherDest) || FolderWithin(OtherDest, Root);
        });
        if (!Near)
            continue;
        QStringList Listed;
        try {
            Listed = Other->ListedFiles();
        } catch (...) {
            // What it lists is not known: it may list whatever lies in its folder.
            for (auto It = Wanted.cbegin(); It != Wanted.cend(); ++It)
                if (FolderWithin(QFileInfo(It.key()).path(), OtherDest))
                    Result.insert(It.value());
            continue;
        }
        for (const QString &File : std::as_const(Listed)) {
            const auto It = Wanted.constFind(QDir::cleanPath(File));
            if (It != Wanted.cend())
                Result.insert(It.value());
        }
    }
    return Result;
}
