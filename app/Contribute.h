#pragma once

#include <QFlags>
#include <QString>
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
