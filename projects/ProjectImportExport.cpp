#include "ProjectImportExport.h"
#include "UrlHelpers.h"

#include "GeneralHelpers.h"
#include "IGGlobalSettings.h"
#include "IniText.h"
#include "PathSafety.h"

#include <algorithm>
#include <map>

const QString ProjectTextFormatVersion = QStringLiteral("4.0");

namespace
{

const QString SecGeneral = QStringLiteral("General");
const QString SecStart = QStringLiteral("StartingAddresses");
const QString SecFolders = QStringLiteral("FilesAndFolders");
const QString SecScan = QStringLiteral("ScanSettings");
const QString SecFileTypes = QStringLiteral("FileTypes");
const QString SecUrlFilters = QStringLiteral("UrlFilters");
const QString SecParser = QStringLiteral("Parser");
const QString SecSize = QStringLiteral("SizeFilters");

const QString UnnamedProject = QStringLiteral("Unnamed Project");
const QString LegacyFormatVersion = QStringLiteral("2.8");

// The parser pool makes this many browsers for a run; an imported text must
// not make it start thousands.
constexpr int MaxChromiumInstances = 10;

class TProjectTextWriter
{
public:
    explicit TProjectTextWriter(TStrList &Lines) : FLines(Lines) {}
    ~TProjectTextWriter() { EndSection(); }

    void Section(const QString &Name)
    {
        EndSection();
        FLines.Add(QLatin1Char('[') + Name + QLatin1Char(']'));
        FOpen = true;
    }
    void Raw(const QString &Key, const QString &Value) { FLines.Add(Key + QLatin1Char('=') + Value); }
    void Text(const QString &Key, const QString &Value) { Raw(Key, EncodeIniValue(Value)); }
    void Integer(const QString &Key, int64_t Value) { Raw(Key, QString::number(Value)); }
    void Bool(const QString &Key, bool Value) { Raw(Key, Value ? QStringLiteral("1") : QStringLiteral("0")); }
    void List(const QString &CountKey, const QString &ItemKey, const TStrList &Items)
    {
        Integer(CountKey, Items.Count());
        for (int i = 0; i < Items.Count(); ++i)
            Text(ItemKey + QString::number(i + 1), Items[i]);
    }

private:
    void EndSection()
    {
        if (FOpen)
            FLines.Add(QString());
        FOpen = false;
    }

    TStrList &FLines;
    bool FOpen = false;
};

// The last folder name of a path ("/a/Cats/" gives "Cats").
QString LastFolderName(const QString &Dir)
{
    QString dir = Dir;
    while (!dir.isEmpty() && (dir.endsWith(QLatin1Char('/')) || dir.endsWith(QLatin1Char('\\'))))
        dir.chop(1);
    const qsizetype cut = std::max(dir.lastIndexOf(QLatin1Char('/')), dir.lastIndexOf(QLatin1Char('\\')));
    return dir.mid(cut + 1);
}

QString WithoutControlChars(QString S)
{
    S.removeIf([](QChar c) { return c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F); });
    return S;
}

// Control characters (C0, DEL and C1, so also the start of every terminal
// escape sequence) replaced, as in names made from web text: what remains of
// an escape sequence is plain text.
QString WithControlCharsReplaced(QString S, QChar Replacement)
{
    for (QChar &c : S) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            c = Replacement;
    }
    return S;
}

// Whether a line holds what no project text holds: a NUL, or (NulOnly
// false) a control character other than TAB and ESC; an exported title may
// carry a terminal escape as it is.
bool HoldsBinary(const QString &Line, bool NulOnly)
{
    return std::any_of(Line.begin(), Line.end(), [NulOnly](QChar c) {
        const char16_t u = c.unicode();
        return u == 0 || (!NulOnly && u < 0x20 && u != u'\t' && u != 0x1B);
    });
}

const QString NotProjectText =
    QStringLiteral("The text does not contain project data: it is not a project text.");

// Where the quoted value that starts before From closes: the index of its
// closing quote, or -1 when the text ends inside it. A doubled quote stands
// for one.
qsizetype ClosingQuote(const QString &Text, qsizetype From)
{
    for (qsizetype i = From; i < Text.size(); ++i) {
        if (Text[i] != QLatin1Char('"'))
            continue;
        if (i + 1 < Text.size() && Text[i + 1] == QLatin1Char('"')) {
            ++i;
            continue;
        }
        return i;
    }
    return -1;
}

// A quoted value runs to its closing quote, also across line breaks: its
// lines become one, joined by a line feed, as if the break had been written
// "%0A". A quote that is never closed, or a value that goes on past its
// closing quote on a later line, is refused: taken line by line, the value
// would keep its opening quote and lose the rest.
QStringList JoinQuotedLines(const QStringList &Lines)
{
    // A binary file, or binary data after a project, breaks off a quote
    // somewhere: that is not a broken project text.
    for (const QString &line : Lines)
        if (HoldsBinary(line, true))
            throw EProjectNoData(NotProjectText);
    const auto refuse = [&Lines] {
        if (std::any_of(Lines.begin(), Lines.end(), [](const QString &L) { return HoldsBinary(L, false); }))
            throw EProjectNoData(NotProjectText);
        throw EProjectImport(QStringLiteral("A quoted value of the project text is not closed."));
    };
    QStringList out;
    for (qsizetype i = 0; i < Lines.size(); ++i) {
        QString line = Lines[i];
        const QString trimmed = line.trimmed();
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        qsizetype open = eq + 1;
        while (eq >= 0 && open < line.size() && line[open].isSpace())
            ++open;
        if (eq < 0 || trimmed.startsWith(QLatin1Char('[')) || trimmed.startsWith(QLatin1Char(';')) ||
            open >= line.size() || line[open] != QLatin1Char('"') || ClosingQuote(line, open + 1) >= 0) {
            out << line;
            continue;
        }
        qsizetype close = -1;
        while (close < 0) {
            if (++i >= Lines.size())
                refuse();
            const qsizetype from = line.size() + 1;
            line += QLatin1Char('\n') + Lines[i];
            close = ClosingQuote(line, from);
        }
        if (!line.mid(close + 1).trimmed().isEmpty())
            refuse();
        out << line;
    }
    return out;
}

class TProjectTextReader
{
public:
    explicit TProjectTextReader(const TStrList &Lines) : FIni(JoinQuotedLines(Lines.ToStringList())) {}

    QString Text(const QString &Section, const QString &Key, const QString &Default = QString()) const
    {
        if (!FIni.ValueExists(Section, Key))
            return Default;
        return DecodeIniValue(FIni.ReadString(Section, Key)).trimmed();
    }
    int Integer(const QString &Section, const QString &Key, int Default) const
    {
        return FIni.ReadInteger(Section, Key, Default);
    }
    bool Bool(const QString &Section, const QString &Key, bool Default) const
    {
        return FIni.ReadBool(Section, Key, Default);
    }

    // The values of ItemKey1 to ItemKey<count>, decoded and trimmed, in key
    // order, without empty ones and without line breaks (list items live on
    // one line each in the project's files). Only keys that are present are
    // visited, so a hostile count costs nothing.
    QStringList List(const QString &Section, const QString &CountKey, const QString &ItemKey) const
    {
        const int count = Integer(Section, CountKey, 0);
        std::map<int, QString> found;
        for (const QString &line : FIni.ReadSectionValues(Section)) {
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            const QString name = line.left(eq);
            if (!name.startsWith(ItemKey, Qt::CaseInsensitive))
                continue;
            const QString digits = name.mid(ItemKey.size());
            if (digits.isEmpty() || digits.startsWith(QLatin1Char('0')) ||
                !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= '0' && c <= '9'; }))
                continue;
            bool ok = false;
            const int n = digits.toInt(&ok);
            if (!ok || n < 1 || n > count || found.count(n))
                continue;
            found[n] = WithoutControlChars(DecodeIniValue(line.mid(eq + 1))).trimmed();
        }
        QStringList out;
        for (const auto &[n, value] : found) {
            if (!value.isEmpty())
                out << value;
        }
        return out;
    }

private:
    TIniText FIni;
};

// A folder or name template without "." and ".." segments or a leading separator, so
// that what it expands to stays below the project's folder. The separators
// keep their written form.
QString ConfineTemplate(const QString &Template)
{
    QString out;
    QString segment;
    QChar separator;
    const auto flush = [&]() {
        if (!IsDotsOnlyName(segment)) {
            if (!out.isEmpty())
                out += separator;
            out += segment;
        }
        segment.clear();
    };
    for (const QChar c : Template) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\')) {
            flush();
            separator = c;
        } else {
            segment += c;
        }
    }
    flush();
    return out;
}

QString ImportedTemplate(const TProjectTextReader &Text, const QString &Key, const QString &Current)
{
    const QString value = ConfineTemplate(
        StripControlChars(WithControlCharsReplaced(Text.Text(SecFolders, Key, Current), QLatin1Char('-'))));
    // A name template that was nothing but dots names no file: keep ours.
    if (value.isEmpty() && !Current.isEmpty() && Key.endsWith(QLatin1String("FileName")))
        return Current;
    return value;
}

// The imported destination as the folder below the default download folder
// that it names. Texts of this program carry "\<folder>"; any other value
// (an absolute path of the machine that wrote it) gives its last folder name.
// A value that names no folder (empty, "\", "." or "..") would put the
// downloads into the default folder itself, among everybody else's: the
// project's title names its folder instead.
QString ImportedDestination(const QString &Value, const QString &DefDir, const QString &Title)
{
    QString relative = Value.startsWith(QLatin1Char('\\')) ? Value.mid(1) : LastFolderName(Value);
    relative = SafeRelativePath(MakeSafePath(
        StripControlChars(WithControlCharsReplaced(relative, QLatin1Char('_'))), QLatin1Char('_')));
    if (relative.isEmpty()) {
        const QString name = IsDotsOnlyName(Title) ? UnnamedProject : Title;
        relative = SafeRelativePath(MakeSafeFileName(name, QLatin1Char('_')).trimmed());
    }
    if (relative.isEmpty())
        relative = UnnamedProject;
    if (DefDir.isEmpty())
        return QLatin1Char('\\') + QString(relative).replace(QLatin1Char('/'), QLatin1Char('\\'));
    return TIGProject::ResolveDestinationDir(QLatin1Char('\\') + relative, DefDir);
}

// The tree folders of an imported path, each shown as a caption: without
// control characters and direction marks, trimmed, and without the names
// ("", ".", "..") that no folder should have.
QString ImportedTreePath(const QString &Value)
{
    QStringList names;
    for (const QString &part : StripControlChars(Value).split(QLatin1Char('/'))) {
        const QString name = part.trimmed();
        if (!IsDotsOnlyName(name))
            names << name;
    }
    return names.join(QLatin1Char('/'));
}

// Refuses a folder path (any separator) deeper than the limit or with a
// folder name longer than it.
void CheckFolderPath(const QString &Value, const QString &What)
{
    int depth = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= Value.size(); ++i) {
        if (i < Value.size() && Value[i] != QLatin1Char('/') && Value[i] != QLatin1Char('\\'))
            continue;
        const qsizetype length = i - start;
        start = i + 1;
        if (length == 0)
            continue;
        if (length > MaxImportFolderNameLength)
            throw EProjectImport(
                QStringLiteral("The project's %1 holds a folder name longer than %2 characters.")
                    .arg(What)
                    .arg(MaxImportFolderNameLength));
        if (++depth > MaxImportFolderDepth)
            throw EProjectImport(QStringLiteral("The project's %1 is more than %2 folders deep.")
                                     .arg(What)
                                     .arg(MaxImportFolderDepth));
    }
}

void CheckListCount(qsizetype Count, const QString &What)
{
    if (Count > MaxImportListCount)
        throw EProjectImport(
            QStringLiteral("The project has more than %1 %2.").arg(MaxImportListCount).arg(What));
}

} // namespace

QString EncodeIniValue(const QString &Value)
{
    QString s = Value;
    s.replace(QLatin1Char('%'), QLatin1String("%25"));
    s.replace(QLatin1Char('"'), QLatin1String("%22"));
    s.replace(QLatin1Char('\r'), QLatin1String("%0D"));
    s.replace(QLatin1Char('\n'), QLatin1String("%0A"));
    return QLatin1Char('"') + s + QLatin1Char('"');
}

QString DecodeIniValue(const QString &Value)
{
    QString s = Value;
    if (s.size() >= 2 && s.startsWith(QLatin1Char('"')) && s.endsWith(QLatin1Char('"'))) {
        s = s.mid(1, s.size() - 2);
        s.replace(QLatin1String("\"\""), QLatin1String("\""));
    }
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size();) {
        if (s[i] != QLatin1Char('%')) {
            out += s[i++];
            continue;
        }
        const int high = i + 1 < s.size() ? HexDigitValue(s[i + 1]) : -1;
        const int low = i + 2 < s.size() ? HexDigitValue(s[i + 2]) : -1;
        const int code = high < 0 || low < 0 ? 0 : high * 16 + low;
        if (code >= 1)
            out += QChar(char16_t(code));
        i += 3;
    }
    return out;
}

void ExportProject(TIGProject *Project, TStrList &Lines, const std::optional<QString> &TreePath)
{
    const TIGProjectSettings &s = *Project->Settings();
    TProjectTextWriter w(Lines);

    w.Section(SecGeneral);
    w.Text(QStringLiteral("Title"), Project->Title());
    w.Text(QStringLiteral("DestinationDir"), QLatin1Char('\\') + LastFolderName(Project->DestinationDir()));
    w.Integer(QStringLiteral("RepositoryId"), Project->RepositoryId());
    w.Raw(QStringLiteral("FormatVersion"), ProjectTextFormatVersion);
    if (TreePath)
        w.Text(QStringLiteral("Path"), *TreePath);

    w.Section(SecStart);
    w.List(QStringLiteral("Count"), QStringLiteral("URL"), *Project->StartUrls());
    w.Bool(QStringLiteral("ManualLogin"), Project->ManualLogin());

    w.Section(SecFolders);
    w.Text(QStringLiteral("IntLinksPath"), s.IntLinksPath());
    w.Text(QStringLiteral("IntFileName"), s.IntFileName());
    w.Text(QStringLiteral("ExtLinksPath"), s.ExtLinksPath());
    w.Text(QStringLiteral("ExtFileName"), s.ExtFileName());

    w.Section(SecScan);
    w.Integer(QStringLiteral("ScanDepth"), s.ScanDepth());
    w.Bool(QStringLiteral("NoUpperFolders"), s.NoUpperFolders());
    w.Bool(QStringLiteral("ExternalFiles"), s.ExternalFiles());
    w.Bool(QStringLiteral("ExternalPages"), s.ExternalPages());
    w.Integer(QStringLiteral("ExtScanDepth"), s.ExtScanDepth());
    w.Bool(QStringLiteral("FirstScanPages"), s.FirstScanWebsite());
    w.Bool(QStringLiteral("IgnoreMainPage"), s.IgnoreMainPage());
    w.Bool(QStringLiteral("ScanImageLinks"), s.ScanImageLinks());

    w.Section(SecFileTypes);
    TStrList mimeTypes;
    mimeTypes.AddStrings(*s.MimeTypes());
    mimeTypes.Sort();
    w.Text(QStringLiteral("MimeTypes"), mimeTypes.CommaText());

    w.Section(SecUrlFilters);
    w.List(QStringLiteral("ExcludeFiltersCount"), QStringLiteral("ExcludeFilter"), *s.ExcludeFilters());
    w.Bool(QStringLiteral("RestrictiveFilters"), s.IsRestrictiveFilters());
    w.List(QStringLiteral("RestrictiveFiltersCount"), QStringLiteral("RestrictiveFilter"),
           *s.RestrictiveFilters());

    w.Section(SecParser);
    w.Text(QStringLiteral("CustomScript"), s.CustomScript());
    w.Integer(QStringLiteral("ParserType"), int(s.PageParser()));
    w.Integer(QStringLiteral("ChromiumInstances"), s.ChromiumInstances());

    w.Section(SecSize);
    w.Integer(QStringLiteral("MinSize"), s.MinSize());
    w.Integer(QStringLiteral("MaxSize"), s.MaxSize());
    w.Integer(QStringLiteral("MinWidth"), s.MinWidth());
    w.Integer(QStringLiteral("MinHeight"), s.MinHeight());
}

void CheckProjectTextLength(qint64 Length)
{
    if (Length > MaxProjectTextBytes)
        throw EProjectImport(QStringLiteral("The text is too large for a project (more than %1 MB).")
                                 .arg(MaxProjectTextBytes / (1024 * 1024)));
}

std::unique_ptr<TIGProject> ImportProject(const TStrList &Lines, QString &Path, QString &FormatVersion)
{
    qint64 size = 0;
    for (int i = 0; i < Lines.Count(); ++i)
        size += Lines[i].size() + 1;
    CheckProjectTextLength(size);
    const TProjectTextReader text(Lines);

    // Texts arrive from the web, some imported without asking: one that
    // cannot crawl anything is refused here rather than listed and dropped later.
    const QStringList startUrls = text.List(SecStart, QStringLiteral("Count"), QStringLiteral("URL"));
    if (startUrls.isEmpty())
        throw EProjectNoData(
            QStringLiteral("The text does not contain project data: it has no start address."));
    CheckListCount(startUrls.size(), QStringLiteral("start addresses"));
    // The title is shown in the tree and the status bar, and names folders.
    QString title =
        StripControlChars(text.Text(SecGeneral, QStringLiteral("Title"), UnnamedProject)).trimmed();
    if (title.isEmpty())
        title = UnnamedProject;
    if (title.size() > MaxImportTitleLength)
        throw EProjectImport(
            QStringLiteral("The project's title is longer than %1 characters.").arg(MaxImportTitleLength));
    const QString destination =
        text.Text(SecGeneral, QStringLiteral("DestinationDir"), QLatin1Char('\\') + UnnamedProject);
    CheckFolderPath(destination, QStringLiteral("destination folder"));
    const QString treePath = ImportedTreePath(text.Text(SecGeneral, QStringLiteral("Path")));
    CheckFolderPath(treePath, QStringLiteral("folder path"));
    for (const char *key : {"IntLinksPath", "IntFileName", "ExtLinksPath", "ExtFileName"})
        CheckFolderPath(text.Text(SecFolders, QLatin1String(key)), QStringLiteral("folder template"));
    const QStringList excludeFilters =
        text.List(SecUrlFilters, QStringLiteral("ExcludeFiltersCount"), QStringLiteral("ExcludeFilter"));
    CheckListCount(excludeFilters.size(), QStringLiteral("exclude filters"));
    const QStringList restrictiveFilters = text.List(SecUrlFilters, QStringLiteral("RestrictiveFiltersCount"),
                                                     QStringLiteral("RestrictiveFilter"));
    CheckListCount(restrictiveFilters.size(), QStringLiteral("restrictive filters"));
    const QStringList mimeTypes = SplitCommaText(text.Text(SecFileTypes, QStringLiteral("MimeTypes")));
    CheckListCount(mimeTypes.size(), QStringLiteral("file types"));

    auto project = std::make_unique<TIGProject>(nullptr);
    TIGProjectSettings &s = *project->Settings();
    s.SetPageParser(ppSimple);

    project->SetTitle(title);
    const QString defDir = DefDestDir;
    project->SetDestinationDir(ImportedDestination(destination, defDir, title));
    project->SetRepositoryId(text.Integer(SecGeneral, QStringLiteral("RepositoryId"), 0));
    // Folder captions end up one per line, indented by tabs, in the tree file.
    Path = treePath;
    FormatVersion = text.Text(SecGeneral, QStringLiteral("FormatVersion"));
    if (FormatVersion.isEmpty())
        FormatVersion = LegacyFormatVersion;

    project->StartUrls()->AddStrings(startUrls);
    project->SetManualLogin(text.Bool(SecStart, QStringLiteral("ManualLogin"), false));

    if (text.Bool(SecGeneral, QStringLiteral("RestoreSourceDirs"), false)) {
        s.SetIntLinksPath(QStringLiteral("{UrlPath}"));
        s.SetExtLinksPath(QStringLiteral("{Domain}\\{UrlPath}"));
    }
    s.SetIntLinksPath(ImportedTemplate(text, QStringLiteral("IntLinksPath"), s.IntLinksPath()));
    s.SetIntFileName(ImportedTemplate(text, QStringLiteral("IntFileName"), s.IntFileName()));
    s.SetExtLinksPath(ImportedTemplate(text, QStringLiteral("ExtLinksPath"), s.ExtLinksPath()));
    s.SetExtFileName(ImportedTemplate(text, QStringLiteral("ExtFileName"), s.ExtFileName()));

    s.SetScanDepth(text.Integer(SecScan, QStringLiteral("ScanDepth"), 1));
    s.SetNoUpperFolders(text.Bool(SecScan, QStringLiteral("NoUpperFolders"), true));
    s.SetExternalFiles(text.Bool(SecScan, QStringLiteral("ExternalFiles"), true));
    s.SetExternalPages(text.Bool(SecScan, QStringLiteral("ExternalPages"), false));
    s.SetExtScanDepth(text.Integer(SecScan, QStringLiteral("ExtScanDepth"), 0));
    s.SetIgnoreMainPage(text.Bool(SecScan, QStringLiteral("IgnoreMainPage"), false));
    s.SetScanImageLinks(text.Bool(SecScan, QStringLiteral("ScanImageLinks"), false));
    s.SetFirstScanWebsite(false);

    s.SetImageFilter(text.Integer(SecFileTypes, QStringLiteral("FileTypes"), -2));
    s.SetOtherExts(text.Text(SecFileTypes, QStringLiteral("OtherExts")));
    s.MimeTypes()->Clear();
    for (const QString &type : mimeTypes) {
        const QString t = WithoutControlChars(type).trimmed();
        if (!t.isEmpty())
            s.MimeTypes()->Add(t);
    }
    s.UpdateMimeFilters();

    s.ExcludeFilters()->Clear();
    s.ExcludeFilters()->AddStrings(excludeFilters);
    s.SetIsRestrictiveFilters(text.Bool(SecUrlFilters, QStringLiteral("RestrictiveFilters"), false));
    s.RestrictiveFilters()->Clear();
    s.RestrictiveFilters()->AddStrings(restrictiveFilters);

    s.SetCustomScript(text.Text(SecParser, QStringLiteral("CustomScript")));
    const int parser = text.Integer(SecParser, QStringLiteral("ParserType"), 0) & 0xFF;
    if (parser <= int(ppBoth))
        s.SetPageParser(TIGPageParser(parser));
    s.SetChromiumInstances(
        std::clamp(text.Integer(SecParser, QStringLiteral("ChromiumInstances"), 2), 1, MaxChromiumInstances));

    s.SetMinSize(text.Integer(SecSize, QStringLiteral("MinSize"), 15));
    s.SetMaxSize(text.Integer(SecSize, QStringLiteral("MaxSize"), 0));
    s.SetMinWidth(text.Integer(SecSize, QStringLiteral("MinWidth"), 100));
    s.SetMinHeight(text.Integer(SecSize, QStringLiteral("MinHeight"), 100));
    return project;
}
