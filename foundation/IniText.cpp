/*
 * Holds INI text in memory as ordered sections of name/value entries and turns it back into text
 * or files. SetText and LoadFromFile end in SetStrings, which clears and rebuilds everything;
 * GetText and SaveToFile start from GetStrings. Every lookup goes through FindSection and a
 * linear, case-insensitive scan of entries, so for a repeated name the first match wins in reads,
 * writes and deletes.
 */
#include "IniText.h"
#include "GeneralHelpers.h"

#include <QFile>
#include <QSaveFile>

namespace
{

bool SameName(const QString &A, const QString &B)
{
    return A.compare(B, Qt::CaseInsensitive) == 0;
}

} // namespace

void TIniText::Clear()
{
    FSections.clear();
}

const TIniText::TSection *TIniText::FindSection(const QString &Name) const
{
    for (const TSection &s : FSections) {
        if (SameName(s.Name, Name))
            return &s;
    }
    return nullptr;
}

TIniText::TSection *TIniText::FindSection(const QString &Name)
{
    return const_cast<TSection *>(std::as_const(*this).FindSection(Name));
}

TIniText::TSection &TIniText::AddSection(const QString &Name)
{
    if (TSection *s = FindSection(Name))
        return *s;
    // Pushing can move every section in memory; SetStrings keeps only the pointer from the latest
    // call, so it never points at a moved section.
    FSections.push_back({Name, {}});
    return FSections.back();
}

void TIniText::SetStrings(const QStringList &Lines)
{
    Clear();
    TSection *current = nullptr;
    for (const QString &raw : Lines) {
        // Both sides of a line are trimmed: "  Key = v " gives name "Key" and value "v".
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(';'))
            continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            // Found again later: the entries join the first section of that name.
            current = &AddSection(line.mid(1, line.size() - 2).trimmed());
            continue;
        }
        // Entries before the first section header have nowhere to go and are dropped.
        if (!current)
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        // The split is at the first "=": "a=b=c" gives name "a" and value "b=c"; "=x" gives an
        // empty name.
        current->Entries.push_back({line.left(eq).trimmed(), line.mid(eq + 1).trimmed()});
    }
}

QStringList TIniText::GetStrings() const
{
    QStringList lines;
    for (const TSection &s : FSections) {
        lines << '[' + OneLineText(s.Name) + ']';
        for (const TEntry &e : s.Entries)
            lines << OneLineText(e.Name) + '=' + OneLineText(e.Value);
        // A blank line follows every section, the last one too.
        lines << QString();
    }
    return lines;
}

void TIniText::SetText(const QString &Text)
{
    TStrList lines;
    lines.SetTextStr(Text);
    SetStrings(lines.ToStringList());
}

QString TIniText::GetText() const
{
    QString text;
    for (const QString &line : GetStrings())
        text += line + QLatin1String("\r\n");
    return text;
}

void TIniText::LoadFromFile(const QString &FileName, TStrEncoding Encoding)
{
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFileError(QStringLiteral("Cannot open file \"%1\". %2").arg(FileName, file.errorString()));
    // A file that cannot be opened throws before SetText runs, so the current contents stay.
    SetText(DecodeTextBytes(file.readAll(), Encoding));
}

void TIniText::SaveToFile(const QString &FileName, TStrEncoding Encoding) const
{
    const QByteArray bytes = EncodeTextBytes(GetText(), Encoding);
    QSaveFile file(FileName);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed or
    // short write throws and leaves the old file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw EFileError(QStringLiteral("Cannot create file \"%1\". %2").arg(FileName, file.errorString()));
}

bool TIniText::SectionExists(const QString &Section) const
{
    return FindSection(Section) != nullptr;
}

bool TIniText::ValueExists(const QString &Section, const QString &Ident) const
{
    const TSection *s = FindSection(Section);
    if (!s)
        return false;
    for (const TEntry &e : s->Entries) {
        if (SameName(e.Name, Ident))
            return true;
    }
    return false;
}

QString TIniText::ReadString(const QString &Section, const QString &Ident, const QString &Default) const
{
    const TSection *s = FindSection(Section);
    if (!s)
        return Default;
    for (const TEntry &e : s->Entries) {
        if (SameName(e.Name, Ident))
            return e.Value;
    }
    return Default;
}

int TIniText::ReadInteger(const QString &Section, const QString &Ident, int Default) const
{
    const QString value = ReadString(Section, Ident);
    // A missing key and an empty value both give Default.
    if (value.isEmpty())
        return Default;
    bool ok = false;
    int v = value.toInt(&ok, 10);
    // Decimal is tried first; "0x1F" or "$1F" then parse as hexadecimal 31, while "12abc" or
    // "true" give Default.
    if (!ok && (value.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) || value.startsWith('$')))
        v = value.mid(value.startsWith('$') ? 1 : 2).toInt(&ok, 16);
    return ok ? v : Default;
}

bool TIniText::ReadBool(const QString &Section, const QString &Ident, bool Default) const
{
    // Any nonzero integer reads as true; text that is no integer gives Default.
    return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TIniText::WriteString(const QString &Section, const QString &Ident, const QString &Value)
{
    TSection &s = AddSection(Section);
    for (TEntry &e : s.Entries) {
        if (SameName(e.Name, Ident)) {
            e.Value = Value;
            return;
        }
    }
    s.Entries.push_back({Ident, Value});
}

void TIniText::WriteInteger(const QString &Section, const QString &Ident, int Value)
{
    WriteString(Section, Ident, QString::number(Value));
}

void TIniText::WriteBool(const QString &Section, const QString &Ident, bool Value)
{
    WriteString(Section, Ident, Value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniText::AppendValue(const QString &Section, const QString &Ident, const QString &Value)
{
    // Reads and writes still see only the first entry of a repeated name; the later ones appear in
    // ReadSection, ReadSectionValues and the saved text.
    AddSection(Section).Entries.push_back({Ident, Value});
}

QStringList TIniText::ReadSections() const
{
    QStringList out;
    for (const TSection &s : FSections)
        out << s.Name;
    return out;
}

QStringList TIniText::ReadSection(const QString &Section) const
{
    QStringList out;
    if (const TSection *s = FindSection(Section)) {
        for (const TEntry &e : s->Entries)
            out << e.Name;
    }
    return out;
}

QStringList TIniText::ReadSectionValues(const QString &Section) const
{
    QStringList out;
    if (const TSection *s = FindSection(Section)) {
        for (const TEntry &e : s->Entries)
            out << e.Name + '=' + e.Value;
    }
    return out;
}

void TIniText::EraseSection(const QString &Section)
{
    for (auto it = FSections.begin(); it != FSections.end(); ++it) {
        // AddSection never creates a second section of one name, so stopping at the first match
        // removes it completely.
        if (SameName(it->Name, Section)) {
            FSections.erase(it);
            return;
        }
    }
}

void TIniText::DeleteKey(const QString &Section, const QString &Ident)
{
    TSection *s = FindSection(Section);
    if (!s)
        return;
    for (auto it = s->Entries.begin(); it != s->Entries.end(); ++it) {
        if (SameName(it->Name, Ident)) {
            // Only the first entry of that name goes; repeats added by AppendValue stay.
            s->Entries.erase(it);
            return;
        }
    }
}
