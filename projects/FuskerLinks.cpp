#include "FuskerLinks.h"

#include "PLException.h"

#include <QHash>
#include <QPair>
#include <QRegularExpression>
#include <climits>

namespace
{

constexpr int64_t FuskerLimit = 10000000;

[[noreturn]] void RaiseLimit()
{
    throw Exception(QStringLiteral("10,000,000 limit is reached!"));
}

const QRegularExpression &RangePattern()
{
    static const QRegularExpression re(
        QStringLiteral(R"(\[(\d+|[0-9a-zA-Z]+)-(\d+|[0-9a-zA-Z]+)(?::(\d+))?\])"));
    return re;
}

// Items hold no brace, so "{a,b}/{c,d}" is two sets and not one spanning both.
const QRegularExpression &SetPattern()
{
    static const QRegularExpression re(QStringLiteral(R"(\{((?:[^,{}]+,)+[^{}]+)\})"));
    return re;
}

// The leftmost range or set of a pattern.
struct TElement {
    bool IsRange = false;
    QString Prefix;
    QString Suffix;
    QString From;
    QString To;
    bool Numeric = false;
    int64_t NumFrom = 0;
    int64_t NumTo = 0;
    int64_t Step = 1;
    QStringList Items;
};

// A whole number as a range bound reads it; MaxInt and overflow count as none.
bool ReadBound(const QString &Text, int64_t &Value)
{
    bool ok = false;
    const int v = Text.toInt(&ok);
    if (!ok || v == INT_MAX)
        return false;
    Value = v;
    return true;
}

bool FindElement(const QString &Pattern, TElement &E)
{
    const QRegularExpressionMatch range = RangePattern().match(Pattern);
    const QRegularExpressionMatch set = SetPattern().match(Pattern);
    if (!range.hasMatch() && !set.hasMatch())
        return false;
    const bool useRange =
        range.hasMatch() && (!set.hasMatch() || range.capturedStart(0) < set.capturedStart(0));
    const QRegularExpressionMatch &m = useRange ? range : set;
    E.IsRange = useRange;
    E.Prefix = Pattern.left(m.capturedStart(0));
    E.Suffix = Pattern.mid(m.capturedEnd(0));
    if (!useRange) {
        E.Items = SplitCommaText(m.captured(1));
        return true;
    }
    E.From = m.captured(1);
    E.To = m.captured(2);
    E.Step = 1;
    if (m.hasCaptured(3)) {
        bool ok = false;
        const int step = m.captured(3).toInt(&ok);
        E.Step = ok ? step : 0;
    }
    if (E.Step < 1)
        throw Exception(QStringLiteral("Invalid step value (%1)").arg(E.Step));
    E.Numeric = ReadBound(E.From, E.NumFrom) && ReadBound(E.To, E.NumTo);
    return true;
}

QString NumberText(int64_t Value, int Width)
{
    return QString::number(Value).rightJustified(Width, QLatin1Char('0'));
}

QString BackRef(int32_t Depth)
{
    return QStringLiteral("[#%1]").arg(Depth);
}

QString ChildText(const TElement &E, const QString &Value, int32_t Depth)
{
    QString u = E.Prefix + Value + E.Suffix;
    u.replace(BackRef(Depth), Value);
    return u;
}

bool HasPatternChar(const QString &Text)
{
    return Text.contains(QLatin1Char('[')) || Text.contains(QLatin1Char('{'));
}

// True when a range value put into E cannot start another element: the
// children of the range are plain URLs.
bool RangeChildrenAreLeaves(const TElement &E, int32_t Depth)
{
    QString rest = E.Prefix + E.Suffix;
    rest.remove(BackRef(Depth));
    return !HasPatternChar(rest);
}

// True when every value of the range leaves the same pattern to expand after
// it: nothing before the range can take part in an element, and nothing after
// it refers back to this value.
bool RangeChildrenAlike(const TElement &E, int32_t Depth)
{
    return !HasPatternChar(E.Prefix) && !E.Suffix.contains(BackRef(Depth));
}

// Text before the first "[" or "{" can never become part of an element, so
// two patterns differing only there expand alike.
QString ActivePart(const QString &Pattern)
{
    for (qsizetype i = 0; i < Pattern.size(); ++i) {
        if (Pattern[i] == QLatin1Char('[') || Pattern[i] == QLatin1Char('{'))
            return Pattern.mid(i);
    }
    return QString();
}

enum TCharClass { ccOther, ccDigit, ccUpper, ccLower };

TCharClass ClassOf(QChar C)
{
    if (C >= QLatin1Char('0') && C <= QLatin1Char('9'))
        return ccDigit;
    if (C >= QLatin1Char('A') && C <= QLatin1Char('Z'))
        return ccUpper;
    if (C >= QLatin1Char('a') && C <= QLatin1Char('z'))
        return ccLower;
    return ccOther;
}

// IncAlnum applied Amount times, in one pass, for a text of letters and digits.
QString AlnumAdd(const QString &Text, int64_t Amount)
{
    if (Text.isEmpty() || Amount <= 0)
        return Text;
    QString r = Text;
    int64_t carry = Amount;
    for (qsizetype i = r.size() - 1; i >= 0 && carry > 0; --i) {
        const TCharClass cls = ClassOf(r[i]);
        const char16_t base = cls == ccDigit ? u'0' : cls == ccUpper ? u'A' : u'a';
        const int64_t radix = cls == ccDigit ? 10 : 26;
        const int64_t total = int64_t(r[i].unicode() - base) + carry;
        r[i] = QChar(char16_t(base + total % radix));
        carry = total / radix;
    }
    if (carry == 0)
        return r;
    // A full carry puts "1", "A" or "a" in front: decimal for digits, and for
    // letters the way column names go on from "Z" to "AA".
    const TCharClass first = ClassOf(Text[0]);
    QString head;
    if (first == ccDigit) {
        head = QString::number(carry);
    } else {
        const char16_t base = first == ccUpper ? u'A' : u'a';
        while (carry > 0) {
            --carry;
            head.prepend(QChar(char16_t(base + carry % 26)));
            carry /= 26;
        }
    }
    return head + r;
}

// The loop condition of letter ranges: shorter, or as long and not after To.
bool AlnumWithin(const QString &S, const QString &To)
{
    if (S.size() != To.size())
        return S.size() < To.size();
    return QString::compare(S, To, Qt::CaseSensitive) <= 0;
}

// How many values a range produces; FuskerLimit + 1 stands for more.
int64_t RangeValueCount(const TElement &E)
{
    if (E.Numeric)
        return E.NumFrom <= E.NumTo ? (E.NumTo - E.NumFrom) / E.Step + 1 : 0;
    if (!AlnumWithin(E.From, E.To))
        return 0;
    const auto within = [&E](int64_t k) { return AlnumWithin(AlnumAdd(E.From, k * E.Step), E.To); };
    // The values only grow: find the last k that is still within by doubling,
    // then halving.
    int64_t lo = 0;
    int64_t hi = 1;
    while (hi <= FuskerLimit && within(hi)) {
        lo = hi;
        hi *= 2;
    }
    if (hi > FuskerLimit && within(FuskerLimit))
        return FuskerLimit + 1;
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (within(mid))
            lo = mid;
        else
            hi = mid;
    }
    return lo + 1;
}

// Walks the expansion without building it: the range values it would count
// and the URLs it would give. Patterns met again are answered from memory.
class TFuskerMeasure
{
public:
    explicit TFuskerMeasure(int64_t ABase) : FBase(ABase) {}

    void Measure(const QString &Pattern, int32_t Depth)
    {
        Check();
        const QPair<QString, int32_t> key(ActivePart(Pattern), Depth);
        const auto known = FMemo.constFind(key);
        if (known != FMemo.constEnd()) {
            Values += known->first;
            Urls += known->second;
            Check();
            return;
        }
        const int64_t values0 = Values;
        const int64_t urls0 = Urls;
        TElement e;
        if (!FindElement(Pattern, e)) {
            ++Urls;
            Check();
        } else if (e.IsRange) {
            MeasureRange(e, Depth);
        } else {
            for (const QString &item : std::as_const(e.Items))
                Measure(ChildText(e, item, Depth), Depth + 1);
        }
        FMemo.insert(key, qMakePair(Values - values0, Urls - urls0));
    }

    int64_t Values = 0;
    int64_t Urls = 0;

private:
    void Check() const
    {
        if (FBase + Values > FuskerLimit || Urls > FuskerLimit)
            RaiseLimit();
    }

    void MeasureRange(const TElement &E, int32_t Depth)
    {
        const int64_t n = RangeValueCount(E);
        if (n == 0)
            return;
        if (n > FuskerLimit)
            RaiseLimit();
        if (RangeChildrenAreLeaves(E, Depth)) {
            Values += n;
            Urls += n;
            Check();
            return;
        }
        if (RangeChildrenAlike(E, Depth)) {
            const int64_t values0 = Values;
            const int64_t urls0 = Urls;
            ++Values;
            Measure(ChildText(E, E.Numeric ? NumberText(E.NumFrom, E.From.size()) : E.From, Depth),
                    Depth + 1);
            // Both deltas are within the limit here, so the products fit.
            const int64_t perValue = Values - values0;
            const int64_t perUrls = Urls - urls0;
            Values += (n - 1) * perValue;
            Urls += (n - 1) * perUrls;
            Check();
            return;
        }
        if (E.Numeric) {
            for (int64_t v = E.NumFrom; v <= E.NumTo; v += E.Step) {
                ++Values;
                Measure(ChildText(E, NumberText(v, E.From.size()), Depth), Depth + 1);
            }
        } else {
            for (QString s = E.From; AlnumWithin(s, E.To); s = AlnumAdd(s, E.Step)) {
                ++Values;
                Measure(ChildText(E, s, Depth), Depth + 1);
            }
        }
    }

    int64_t FBase;
    QHash<QPair<QString, int32_t>, QPair<int64_t, int64_t>> FMemo;
};

void Expand(TStrList &Output, const QString &Pattern, int32_t &Count, int32_t Depth)
{
    TElement e;
    if (!FindElement(Pattern, e)) {
        Output.Add(Pattern);
        return;
    }
    if (!e.IsRange) {
        for (const QString &item : std::as_const(e.Items))
            Expand(Output, ChildText(e, item, Depth), Count, Depth + 1);
        return;
    }
    const bool leaves = RangeChildrenAreLeaves(e, Depth);
    const auto emit = [&](const QString &Value) {
        ++Count;
        if (leaves)
            Output.Add(ChildText(e, Value, Depth));
        else
            Expand(Output, ChildText(e, Value, Depth), Count, Depth + 1);
    };
    if (e.Numeric) {
        for (int64_t v = e.NumFrom; v <= e.NumTo; v += e.Step)
            emit(NumberText(v, e.From.size()));
    } else {
        for (QString s = e.From; AlnumWithin(s, e.To); s = AlnumAdd(s, e.Step))
            emit(s);
    }
}

} // namespace

void ExpandFuskerUrl(TStrList &Output, const QString &Pattern, int32_t &Count, int32_t Depth)
{
    if (Count > FuskerLimit)
        RaiseLimit();
    // Measured first, so that a pattern beyond the limit (or with a bad step)
    // fails before millions of links are built.
    TFuskerMeasure measure(Count);
    measure.Measure(Pattern, Depth);
    Output.SetCapacity(int(Output.Count() + measure.Urls));
    Output.BeginUpdate();
    try {
        Expand(Output, Pattern, Count, Depth);
    } catch (...) {
        Output.EndUpdate();
        throw;
    }
    Output.EndUpdate();
}

QString IncAlnum(const QString &Text)
{
    if (Text.isEmpty())
        return Text;
    QString r = Text;
    for (qsizetype i = r.size() - 1; i >= 0; --i) {
        const QChar c = r[i];
        if (c == QLatin1Char('9')) {
            r[i] = QLatin1Char('0');
        } else if (c == QLatin1Char('Z')) {
            r[i] = QLatin1Char('A');
        } else if (c == QLatin1Char('z')) {
            r[i] = QLatin1Char('a');
        } else {
            r[i] = QChar(char16_t(c.unicode() + 1));
            return r;
        }
    }
    const QChar first = Text[0];
    r.prepend(first == QLatin1Char('9')   ? QLatin1Char('1')
              : first == QLatin1Char('Z') ? QLatin1Char('A')
                                          : QLatin1Char('a'));
    return r;
}
