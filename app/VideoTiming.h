#pragma once

// MP4 files whose video frames carry no time: every frame but the last has a
// duration of 0, so the whole clip lasts one frame and a player shows all of
// its frames at once. Some encoders write such files (their muxer got no
// time stamps). The repair gives each of those frames the duration that the
// file does state for its frames, and the track, movie and edit lengths that
// follow; it is applied to the bytes as they are read, the file is not
// changed.

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QList>

struct TBytePatch {
    qint64 Offset = 0;
    QByteArray Bytes;
};

// The patches that give the video tracks of an MP4 file their frame times;
// empty when the file is no MP4, is damaged, or needs no repair.
QList<TBytePatch> FindVideoTimingRepairs(QIODevice &File);

// A read-only file whose bytes are read with patches laid over them.
class TPatchedFile : public QIODevice
{
public:
    TPatchedFile(const QString &FileName, QList<TBytePatch> Patches, QObject *Parent = nullptr);
    bool open(OpenMode Mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override;
    bool seek(qint64 Pos) override;

protected:
    qint64 readData(char *Data, qint64 MaxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QFile FFile;
    QList<TBytePatch> FPatches;
};
