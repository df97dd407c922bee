#pragma once

#include "StrList.h"

#include <QString>
#include <QStringList>
#include <vector>

// INI text held as lines in memory. Sections keep their file order; a
// section that appears twice is merged into the first. Keys keep their order
// and repeats; section and key names are found ignoring case. Lines that are
// neither a section, a "name=value" line nor empty (comments) are dropped.
class TIniText
{
public:
    TIniText() = default;
    explicit TIniText(const QStringList &Lines) { SetStrings(Lines); }

    void SetStrings(const QStringList &Lines);
    QStringList GetStrings() const;
    void SetText(const QString &Text);
    QString GetText() const;
    void Clear();

    // Raises EFileError when the file cannot be read or written; saving is atomic.
    void LoadFromFile(const QString &FileName, TStrEncoding Encoding = seAnsi);
    void SaveToFile(const QString &FileName, TStrEncoding Encoding = seAnsi) const;

    bool SectionExists(const QString &Section) const;
    bool ValueExists(const QString &Section, const QString &Ident) const;
    QString ReadString(const QString &Section, const QString &Ident, const QString &Default = {}) const;
    int ReadInteger(const QString &Section, const QString &Ident, int Default = 0) const;
    bool ReadBool(const QString &Section, const QString &Ident, bool Default = false) const;
    // Replaces the first value of Ident, or appends it (creating the section).
    void WriteString(const QString &Section, const QString &Ident, const QString &Value);
    void WriteInteger(const QString &Section, const QString &Ident, int Value);
    void WriteBool(const QString &Section, const QString &Ident, bool Value);
    // Appends a line even when Ident is present already.
    void AppendValue(const QString &Section, const QString &Ident, const QString &Value);

    QStringList ReadSections() const;
    QStringList ReadSection(const QString &Section) const;       // names in order
    QStringList ReadSectionValues(const QString &Section) const; // "name=value" lines in order
    void EraseSection(const QString &Section);
    void DeleteKey(const QString &Section, const QString &Ident);

private:
    struct TEntry {
        QString Name;
        QString Value;
    };
    struct TSection {
        QString Name;
        std::vector<TEntry> Entries;
    };
    const TSection *FindSection(const QString &Name) const;
    TSection *FindSection(const QString &Name);
    TSection &AddSection(const QString &Name);

    std::vector<TSection> FSections;
};
