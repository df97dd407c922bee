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
// folder templates are kept below the default download folder. Raises
// EProjectImport when the text has no start address.
std::unique_ptr<TIGProject> ImportProject(const TStrList &Lines, QString &Path, QString &FormatVersion);
