#pragma once

#include <QString>
#include <QStringList>

// Program-wide variables. Folders end with "/".
extern QString AppDataDir;
extern QString NewAppDataDir;
extern QString FileVersion;
extern QString ProgramVersion;
extern QString ProgramBuild;
extern QString AppTitle;
extern QString SupportUrl;
extern QString ExeFileName;
extern QString TemplatesDir;
extern QString ProjectsDir;
extern QString PasswordListFileName;
extern QString ImportDir;
extern QString StyleName;

extern const QString DefaultStyleName;

// The maker's own sites: the crawl never follows links to them, and only their
// pages may store scripts that page scripts of other sites run. The first is
// the product's site (start, support, downloads, share and gallery pages).
// Settable in one place so that tests point them at a local server.
inline QStringList MakerSiteUrls = {QStringLiteral("https://www.pelmora.example/"),
                                    QStringLiteral("https://www.corvane.example/")};
// An address on the product's site: the first of MakerSiteUrls and Path
// joined by exactly one "/", whether or not either brings its own.
QString MakerSiteAddress(const QString &Path);

// Gives the start-up values to the variables above (data folder, version, theme
// name) and makes sure the script and session stores exist. Called once per
// process, before the browser engine starts.
void InitGlobals();
// The stores InitGlobals found unusable, set aside and made anew, each said
// once: the list is emptied by the call.
QStringList TakeStartupStoreProblems();

// The process's memory settings, made first thing at start. Big lists are
// freed on a background thread; the allocator's fast bins would keep their
// hundreds of thousands of small blocks for the main thread to merge at its
// next large allocation (in the middle of showing the next list), so small
// blocks go back to the heap at once instead. Per-thread caches still serve
// the frequent small allocations.
void InitProcessMemory();

// Tests of the whole program serve the maker's pages from a local server: the
// environment variable "PELMORA_MAKER_SITES" holds a space-separated list of
// http addresses on this machine (127.0.0.1, localhost, ::1), which replaces
// MakerSiteUrls. Any other value is ignored and the maker's own addresses
// stay. True when the list was taken. Read once, at start, before anything
// copies the list.
bool UseLocalMakerSites(const QString &AList);
inline const char MakerSitesVariable[] = "PELMORA_MAKER_SITES";

// Debug trace; does nothing in this build.
void DebugLog(const QString &text);
