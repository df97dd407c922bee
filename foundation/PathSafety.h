#pragma once

#include <QString>

// Names from outside (URL paths, page titles, Content-Disposition names, names
// sent by page scripts, archive entries, imported text, tree-file lines) are
// joined to their folder only through these routines, so that nothing can be
// written outside the folder it was meant for.
//
// "/" and "\" both separate folders. Empty segments and segments made only of
// dots (also when percent-encoded, such as "%2e%2e") are dropped; a leading
// separator does not make the name absolute; NUL characters become "_"; a
// segment longer than the file system allows is shortened, keeping its
// extension.

// Longest file name the Linux file systems take, in bytes.
constexpr int MaxNameBytes = 255;

// The longest start of stem whose UTF-8 form takes at most budget bytes; a
// character (or surrogate pair) is never split.
QString FitNameBytes(const QString &stem, int budget);

// The cleaned relative path ("a/b/c.jpg"), possibly empty.
QString SafeRelativePath(const QString &relative);

// baseDir joined with the cleaned relative file name. The file name is never
// empty: when nothing usable is left, or the last segment was only dots,
// defaultName (itself cleaned; "unknown" when it is unusable too) is used.
QString ConfinePath(const QString &baseDir, const QString &relative,
                    const QString &defaultName = QStringLiteral("unknown"));

// baseDir joined with the cleaned relative folder, ending with "/". When
// nothing usable is left the result is baseDir itself.
QString ConfineFolder(const QString &baseDir, const QString &relative);

// True when path (after removing "." and ".." lexically) is baseDir or lies
// below it. Symbolic links are not resolved.
bool IsPathInside(const QString &baseDir, const QString &path);

// True for "", ".", "..", "..." and so on, also with percent-encoded dots,
// with dots that look like them (fullwidth, small full stop, the one- and
// two-dot leaders, the ellipsis, the ideographic full stops) and with
// characters among them that show nothing (IsInvisibleInName).
bool IsDotsOnlyName(const QString &segment);

// True for a character that shows nothing of its own in a name: an invisible
// format character (Unicode category Cf: direction marks, zero-width spaces
// and joiners, soft hyphens, byte-order marks, tag characters) or a variation
// selector, which only picks the look of the character before it.
bool IsInvisibleInName(char32_t u);
