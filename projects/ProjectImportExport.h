#pragma once

#include "IGClasses.h"
#include "PLException.h"

#include <QString>
#include <memory>
#include <optional>

// A project text that cannot become a project (no start address, not a
// project text at all).
class EProjectImport : public Exception
{
public:
    using Exception::Exception;
};

// A text that is not project data at all: no start address, or binary data.
class EProjectNoData : public EProjectImport
{
public:
    using EProjectImport::EProjectImport;
};

// What an imported project text may hold. A text beyond any of these limits
// is refused whole: texts come from the web and from files of unknown
// origin, and a title or tree path of megabytes, or millions of filters,
// would exhaust memory or freeze the window that shows them.
constexpr qint64 MaxProjectTextBytes = 4 * 1024 * 1024; // a file or clipboard text
constexpr int MaxImportTitleLength = 1000;
constexpr int MaxImportFolderNameLength = 255; // one folder of the tree path or destination
constexpr int MaxImportFolderDepth = 32;       // tree path, destination and folder templates
constexpr int MaxImportListCount = 10000;      // start addresses, filters, MIME types

// Raises EProjectImport when a text of Length characters is too large to be
// a project; the text is not read.
void CheckProjectTextLength(qint64 Length);

// The format version that ExportProject writes.
extern const QString ProjectTextFormatVersion;

// "%", double quote, CR and LF as "%XX", the whole enclosed in double quotes.
QString EncodeIniValue(const QString &Value);
// Undoes EncodeIniValue; any "%XX" is decoded (codes 1 to 255), others dropped.
QString DecodeIniValue(const QString &Value);

// Appends the project's export text to Lines. TreePath: the captions of the
// tree folders that hold the project, outermost first, without the root,
// joined with "/"; none when the project has no tree node.
void ExportProject(TIGProject *Project, TStrList &Lines,
                   const std::optional<QString> &TreePath = std::nullopt);

// Builds a new project (no download manager, in no list) from an export text;
// Path and FormatVersion receive the [General] values. Destinations and
// folder templates are kept below the default download folder; a destination
// that names no folder becomes one named after the project. A quoted value
// may go on over several lines. Raises EProjectImport when the text has no
// start address, a quote that is not closed, or passes a limit above.
std::unique_ptr<TIGProject> ImportProject(const TStrList &Lines, QString &Path, QString &FormatVersion);
