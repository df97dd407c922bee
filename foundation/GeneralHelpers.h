#pragma once

#include "PLException.h"
#include "UserSeam.h"

#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <cstdint>

// Raised when a text that must be a whole number is not one.
class EConvertError : public Exception
{
public:
    using Exception::Exception;
};

// Raised when a program resource is missing.
class EResNotFound : public Exception
{
public:
    using Exception::Exception;
};

// ---- Message boxes (modal; go through the installed TUserSeam) ----

void ShowErrorBox(const QString &text);
void ShowInfoBox(const QString &text);
// Formats the pattern ("%s", "%d", "%u", "%x", "%f" with optional width and
// precision, "%%") with the arguments, then shows it as ShowInfoBox.
void ShowInfoBoxFmt(const QString &pattern, const QVariantList &arguments);
void ShowWarningBox(const QString &text);
// True only when the user answers Yes.
bool AskConfirmation(const QString &text);

// ---- Paths, files and folders ----

// Empty stays empty; a text ending in "/" or "\" is unchanged; anything else gets "/".
QString AddPathSlash(const QString &path);
// Removes one trailing "/" or "\" from a text of at least 2 characters.
QString RemovePathSlash(const QString &path);
// The file name part ("/" and "\" separate folders), cut before its last ".".
QString FileNameWithoutExt(const QString &path);
// The path when no file or folder of that name exists, else the first free
// name made with counterFormat (one integer placeholder, e.g. " (%d)").
QString MakeUniqueFileName(const QString &path, const QString &counterFormat);
// A name without the characters forbidden in file names (replaced), without
// leading and trailing replacement characters and doubled ones. A name made
// only of dots becomes the replacement character.
QString MakeSafeFileName(const QString &name, QChar replacement);
// A path without the characters forbidden in paths; "\" becomes "/"; "." and
// ".." segments (also percent-encoded) are dropped. A leading "/" is kept.
QString MakeSafePath(const QString &path, QChar replacement);
bool FolderExists(const QString &path);
// Creates the folder with every missing parent; true when it exists afterwards.
bool CreateFolderPath(const QString &path);
// Size in bytes; 0 when the file does not exist.
qint64 FileSizeOf(const QString &path);
// The description of the file's type from the system's MIME database; empty when unknown.
QString FileTypeName(const QString &fileName);
// Appends the bare names of the folder's entries that match the mask ("*.*"
// matches everything) and the filter; false when the folder does not exist.
bool ListFolderFiles(const QString &folder, QStringList &list, const QString &mask = QStringLiteral("*"),
                     QDir::Filters filters = QDir::Files);
// Copies the matching files into target (created when missing), overwriting;
// stops at the first failed copy. True only when everything succeeded.
bool CopyFolderFiles(const QString &source, const QString &target, const QString &mask = QStringLiteral("*"),
                     QDir::Filters filters = QDir::Files);
// Deletes the folder's files and, recursively, its subfolders' files; hidden
// entries survive. With removeFolders the emptied folders (the top one too)
// are removed. Symbolic links are deleted, never followed.
void ClearFolder(const QString &folder, bool removeFolders);
// Removes a tree of empty folders bottom-up; false when a file (or a link) is in it.
bool RemoveFolderTree(const QString &folder);
// The program's private temporary folder (mode 0700, under the user's cache
// folder, never the shared /tmp), created on demand, ending with "/"; empty
// when it cannot be made.
QString TempFolder();
// The writable standard location, ending with "/"; empty when there is none.
QString SpecialFolder(QStandardPaths::StandardLocation folderId);
// Expands "%NAME%", "$NAME" and "${NAME}"; unknown variables stay as written.
QString ExpandEnvVars(const QString &text);
// The system's text for an errno value, without line breaks.
QString SystemErrorText(int code);
// The program version.
QString ExeFileVersion();
// Sets the file's access and modification times; nothing happens when the
// date-time is invalid or the file cannot be opened.
void SetFileDateTime(const QString &fileName, const QDateTime &dateTime);
// The text of the program resource ":/<name>" as lines joined by CR LF with a
// final CR LF. Raises EResNotFound when it is missing.
QString LoadHtmlResource(const QString &name);

// ---- Strings ----
// The text for one line of a line-structured file: CR, LF and NUL (and TAB
// when asked) become spaces, so a value never shifts the lines after it.
QString OneLineText(QString text, bool noTab = false);
// Text from outside that is shown as a name (a project's title): C0, DEL and
// C1 controls, every invisible format character (Unicode category Cf: the
// direction marks, embeddings, overrides and isolates, zero-width spaces and
// joiners, soft hyphens, byte-order marks, tag characters) and every
// variation selector removed, so that neither a terminal escape, nor a
// reversed run of text, nor a name that only looks like another reaches the
// screen.
QString StripControlChars(QString text);

QString ZeroPad(const QString &text, int width);
QString ReplaceCharIn(const QString &text, QChar from, QChar to);
// Characters drawn uniformly from the alphabet (the default one when empty).
// Safe on any thread.
QString RandomText(int length, const QString &alphabet = QString());
int CommonRunLength(const QString &a, const QString &b, bool fromEnd);
// When delimiter occurs at index 1 or later, returns the text before it and,
// with remove, deletes that text from source. Otherwise empty, source untouched.
QString TakeUntil(QString &source, const QString &delimiter, bool remove);
QString CapitalizeWords(const QString &text, const QString &delimiters = QString());
// Deletes from text everything up to and including the first start, then
// returns what precedes the first stop. When start is missing, text is left
// alone and the result is empty.
QString TextBetween(const QString &start, const QString &stop, QString &text);
QString TrimCharFrom(const QString &text, QChar ch);
QString CollapseDoubleChar(const QString &text, QChar ch);
// The two numbers in which two otherwise equal texts differ ("img12.jpg",
// "img13.jpg" give 12 and 13). 2147483647 stands for "not a number".
bool FindNumberRange(const QString &a, const QString &b, int &first, int &second, bool caseSensitive,
                     bool keepDigits);
// The same without copying the texts, for texts whose letter case is already
// settled (the caller lowers both when case does not count) and with the
// digits at the edges of the common parts left to the numbers (keepDigits
// false). Meant for comparisons run a great many times, as in sorting.
// Known is a length both texts are known to share at their start (0 when
// nothing is known); the digits before it still count.
bool FindNumberRangeView(QStringView a, QStringView b, int &first, int &second, qsizetype known = 0);

// ---- Shell, registry and messages ----

// The folder a file dialog opens in: the first absolute candidate, or its
// nearest parent folder that exists (below the root); home when none has one.
// Never the working directory.
QString DialogStartFolder(const QStringList &candidates);
// Hands a local file or folder, or an address, to the desktop's opener
// (xdg-open) without waiting for it. When the opener cannot be started or
// could not hand the target over, an error box tells the user what could not
// be opened; the program it started ending badly later is not a failure.
void OpenOnDesktop(const QUrl &target);
// Opens an http, https or mailto URL in the user's default program; false,
// nothing opened and the user told, for an invalid or any other address.
bool OpenInBrowser(const QString &url);
// Opens the file or folder with its associated program; an empty name or one
// that does not exist is reported and gives false.
bool ShellOpenFile(const QString &verb, const QString &fileName);

enum class TRegRoot { HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE };
// A value of the program's own settings ("Software\Corvane\Pelmora[\...]" under
// HKEY_CURRENT_USER, kept in the settings INI file); empty for anything else.
QString ReadRegText(const QString &keyPath, const QString &valueName,
                    TRegRoot rootKey = TRegRoot::HKEY_CURRENT_USER);
// Looks text up in a list sorted with QString::compare and the given case
// sensitivity; index receives the position found or the insertion point. A
// case-sensitive miss also tries the neighbours at index, index + 1 and
// index - 1 without regard to case.
bool FindInSortedList(const QString &text, const QStringList &list, int &index,
                      Qt::CaseSensitivity caseSensitivity = Qt::CaseInsensitive);
// There is no system-wide mail account here: the outputs are left unchanged.
void DefaultMailAccount(QString &displayName, QString &address);
// Processes the pending events of the calling thread once. Does nothing when
// called from inside another PumpOneMessage call, so a nested wait only spins.
// Qt hands out no single posted event: one that is held back cannot be kept
// (its queue frees it) nor copied (a copy of a queued call is a bare event, and
// freeing the original releases a thread blocked on that call), so one pass of
// the loop is the unit. Events posted during the pass wait for the next call.
void PumpOneMessage();
// Loads the size unit names ("B", "KB", "MB", "GB").
void LoadUtilityStrings();

// ---- Sizes and pictures ----

// "1023.0 B", "1.5 KB", "1.0 MB", ...
QString FormatByteSize(qint64 bytes);
// Whole kilobytes with thousands separators ("1 KB" for 1 to 1023 bytes).
QString FormatKiloBytes(qint64 bytes);
// Bilinear resampling of a 24-bit picture (Format_RGB888 or Format_BGR888)
// into target, which already has its size and format.
void ResampleBilinear24(const QImage &source, QImage &target);

// ---- Password scrambling ----

// The key every stored password is scrambled with.
constexpr int PasswordScrambleKey = 20468;
// The stored form of a password: groups of five decimal digits.
QString ScrambleText(const QString &text, int key);
// The password back from its stored form; raises EConvertError for a group
// that is not a decimal number. Only the first 128 groups are read.
QString UnscrambleText(const QString &text, int key);
