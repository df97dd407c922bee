#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

class QProcess;

// Video frames for the thumbnail cache. The frame is decoded by the helper
// program "pelmora-videothumb" in a child process, because downloaded files
// are untrusted and a decoder may crash or hang on them: the child gets a time
// limit, a memory limit and no network sockets, and whatever goes wrong costs
// only that file's thumbnail. A file that fails is not tried again: it is
// noted in the desktop's thumbnail cache (fail/) until it changes. Safe on any
// thread; a call blocks its thread up to the limit,
// so the thumbnail workers make them, not the main thread.

// Limits of one child.
struct TVideoThumbLimits {
    int TimeMs = 10000;
    qint64 MemoryBytes = qint64(1024) * 1024 * 1024;
};

// The helper program; by default "pelmora-videothumb" beside the executable.
QString VideoThumbHelper();
void SetVideoThumbHelper(const QString &Program);
TVideoThumbLimits VideoThumbLimits();
void SetVideoThumbLimits(const TVideoThumbLimits &Limits);

// True when the file's type (by name, then content) is a video.
bool IsVideoFile(const QString &FileName);

// A frame of the video at a tenth of its length (the first frame of clips
// under two seconds), fitted into Box x Box; null when the helper fails, is
// stopped or the file failed before in this session.
QImage MakeVideoFrame(const QString &FileName, int Box);
// Stops every running child at once (their files are not counted as failed);
// used when the thumbnail workers are stopped.
void CancelVideoFrames();
// Forgets the files that failed in this session (tests); what the desktop's
// cache keeps stays.
void ForgetVideoFrameFailures();

// Readies a child for an untrusted file: stderr goes nowhere, and so does
// stdin unless the child reads from us; in the child an address-space limit,
// a processor-time limit and no network.
void RestrictHelperProcess(QProcess &Child, qint64 MemoryBytes, int CpuSeconds, bool Input = false);

// What tells the file's present content from any it held before under its
// name: its inode and status-change time (in nanoseconds), which a rewrite in
// place or a rename over it changes and nothing can set back, with its size
// and modification time. Empty when it is no file. Verdicts on a file are kept
// with its stamp, and hold only while the stamp is the same.
QByteArray FileStamp(const QString &FileName);

// The desktop's thumbnail cache (XDG cache folder + "/thumbnails/"): the file
// name of a file's entry (MD5 of its file URI, ".png") and writing both sizes
// ("normal" 128 and "large" 256) with the keys Thumb::URI and Thumb::MTime.
QString DesktopThumbnailName(const QString &FileName);
void SaveDesktopThumbnails(const QString &FileName, const QImage &Frame);
// The desktop's note that making a thumbnail of the file failed
// ("fail/pelmora/", keyed as above) with what went wrong: "crash", "timeout",
// "noframe" or "unplayable". Besides the standard keys it holds the file's
// stamp (X-Pelmora::Stamp). Empty when there is none, or the file has changed
// or been rewritten since (a note without a stamp tells nothing).
QByteArray DesktopThumbnailFailure(const QString &FileName);
// Stamp: the file as it was when it failed; nothing is noted when it has
// changed since. Empty: as it is now.
void SaveDesktopThumbnailFailure(const QString &FileName, const QByteArray &Reason,
                                 const QByteArray &Stamp = QByteArray());
