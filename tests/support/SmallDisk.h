#pragma once

// A folder with little room, for tests of a disk that fills up: a tmpfs of
// the given size mounted on a folder of its own where the test may mount one
// (as root), else a plain folder whose free space a stand-in reports: the
// capacity less what the files below it take. Unmounted and removed when
// the object goes.

#include <QString>
#include <QTemporaryDir>

#include <cstdint>

class TSmallDisk
{
public:
    explicit TSmallDisk(int64_t ACapacity);
    ~TSmallDisk();
    TSmallDisk(const TSmallDisk &) = delete;
    TSmallDisk &operator=(const TSmallDisk &) = delete;

    bool IsValid() const { return FDir.isValid(); }
    QString Path() const { return FDir.path(); }
    // A real file system of that size: a write past it fails with "no space".
    bool Mounted() const { return FMounted; }
    int64_t Capacity() const { return FCapacity; }
    // Bytes free now: the file system's answer when mounted, else the stand-in's.
    int64_t FreeBytes() const;

private:
    QTemporaryDir FDir;
    int64_t FCapacity;
    bool FMounted = false;
};
