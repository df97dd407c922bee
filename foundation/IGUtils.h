#pragma once

#include <QDateTime>
#include <QRegularExpressionMatch>
#include <QString>
#include <QStringList>
#include <functional>

// URLs and names. These keep no state and may run on download workers.

// "http://" + text unless the text is empty or already starts with http:// or
// https:// (any letter case).
QString EnsureUrlScheme(const QString &text);
bool IsHttpUrl(const QString &text, bool allowHttp = true, bool allowHttps = true);
// The URL without its query, cut after its last "/" (the folder of the URL).
QString UrlBase(const QString &url);
// Host + path of an http(s) URL with the file name dropped; other text unchanged.
QString UrlHostPath(const QString &url);
// The lower-case host without a leading "www."; empty for an unparsable URL.
QString UrlHostWithoutWww(const QString &url);
// The URL's path as a safe folder name ("/" for a site root, empty for an empty URL).
QString UrlToFolderName(const QString &url);
// A default project name: the last folder of the URL's path in words, or the host.
QString ProjectNameFromUrl(const QString &url);
// The target URL hidden in a link (inline "http://", or a Base64 or escaped query value).
QString ExtractEmbeddedUrl(const QString &url);
// The key under which crawled URLs are compared for duplicates.
QString NormalizeUrl(const QString &url);
// The URL without one trailing "*" (the mark of a file or media link).
QString StripFileLinkMark(const QString &url);
// True for links to ".plprj" and ".pllist" files.
bool IsProjectFile(const QString &url);
// Base64 text decoded after dropping every character outside the alphabet; an
// empty text on any decoding error.
QString Base64DecodeLenient(const QString &text);
// The template with placeholders "{$n}" replaced by group n of the match; other
// braces and placeholders without a matching group stay as they are.
QString ReplaceRegexGroups(const QString &templ, const QRegularExpressionMatch &match);

// Versions and time.

// "4.1.0.123" gives head "4.1" and build "123"; false when the text has no ".".
bool SplitVersionString(const QString &version, QString &head, QString &build);
// True when version text a is older than b ("4.1 beta" < "4.1" < "4.2" < "4.10").
bool IsOlderVersion(const QString &a, const QString &b);
double DateTimeDiffSeconds(const QDateTime &a, const QDateTime &b);

// Files, folders and processes.

void OpenDocument(const QString &fileOrUrl);
// Sets ImportDir and copies every existing file named in arguments[1..] into it.
void ImportCommandLineFiles(const QStringList &arguments);
// The same with the program's own command line.
void ImportCommandLineFiles();
// Copies every file of ProjectsDir into AppDataDir + "Projects.backup/".
void BackupProjects();
// The first bytes of every thumbnail cache file.
inline constexpr char ThumbCacheMagic[] = "PLTHUMBS";
// Deletes the thumbnail cache files of the folder: those named as the program
// names them (a project's index in eight hexadecimal digits, ".thumbs") that
// begin with ThumbCacheMagic. Any other file, a link too, stays.
void DeleteThumbCaches(const QString &folder);
// Names of the settings templates in TemplatesDir, filtered by host ("name@host").
void ListTemplateFiles(QStringList &list, const QString &host, bool exclusive);
// Starts the program with its parameters when the process exits (after the
// main window and the browser engine are gone). Nothing for an empty program.
void QueueRunAtExit(const QString &program, const QString &parameters);
// Shows the file selected in the desktop's file manager when the process exits
// (the FileManager1 service, else its folder opened). The file itself is never
// opened, made executable or started.
void QueueShowInFolderAtExit(const QString &fileName);
// What waits for the exit, in order: "run <program> <parameters>" or "show <file>".
QStringList QueuedAtExit();
// Starts the queued programs and shows the queued files in order and empties
// the queue; runs at exit.
void RunQueuedPrograms();
// The application installs how its main window is closed (a normal shutdown);
// without it RestartApplication quits the event loop.
void SetMainWindowCloser(std::function<void()> closer);
// Queues the program itself with "/waitmutex" and closes the main window.
void RestartApplication();
// The text (UTF-8) of one entry of the password-protected ZIP archive held in the
// program resource of that name. Resource, archive and password errors propagate.
QString ReadZipResourceText(const QString &resourceName, const QString &fileName, const QString &password);

// The size of a picture fitted into (or, with fill, covering) the box; boxWidth
// and boxHeight are in-out. Without allowEnlarge a picture smaller than the
// result keeps its own size. An empty picture or box leaves a zero size.
void FitSizeInBox(int width, int height, int &boxWidth, int &boxHeight, bool fill, bool allowEnlarge);
