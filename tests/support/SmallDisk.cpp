/*
 * Mounts a tmpfs of the requested size on the object's temporary folder when mount succeeds. When
 * it is not mounted, free space is counted from the files below the folder instead.
 */
#include "SmallDisk.h"

#include <QByteArray>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/mount.h>
#include <sys/statvfs.h>

TSmallDisk::TSmallDisk(int64_t ACapacity) : FCapacity(ACapacity)
{
    if (!FDir.isValid())
        return;
    // For example, a capacity of 1048576 gives "size=1048576,mode=0700".
    const QByteArray options = "size=" + QByteArray::number(qint64(ACapacity)) + ",mode=0700";
    FMounted = ::mount("tmpfs", QFile::encodeName(FDir.path()).constData(), "tmpfs",
                       MS_NOSUID | MS_NODEV | MS_NOEXEC, options.constData()) == 0;
}

TSmallDisk::~TSmallDisk()
{
    if (FMounted)
        ::umount2(QFile::encodeName(FDir.path()).constData(), MNT_DETACH);
}

int64_t TSmallDisk::FreeBytes() const
{
    if (FMounted) {
        struct statvfs st {
        };
        if (::statvfs(QFile::encodeName(FDir.path()).constData(), &st) != 0)
            return -1;
        return int64_t(st.f_bavail) * int64_t(st.f_frsize);
    }
    int64_t used = 0;
    QDirIterator it(FDir.path(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        used += it.fileInfo().size();
    }
    // The result is clamped at zero. For example, a capacity of 1000 with 1200 bytes of files
    // gives 0.
    return std::max<int64_t>(0, FCapacity - used);
}
