#pragma once

#include <QFlags>
#include <QString>
#include <QStringList>
#include <cstdint>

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
