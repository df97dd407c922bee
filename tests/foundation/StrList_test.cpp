#include "StrList.h"

#include "GeneralHelpers.h"
#include "TestUtil.h"

#include <QBuffer>
#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>
#include <type_traits>

namespace
{

template <typename F> QString ErrorOf(F &&f)
{
    try {
        f();
    } catch (const EListError &e) {
        return e.Message();
    }
    return QStringLiteral("<no error>");
}

// An object that reports its destruction.
class TCounted : public TObject
{
public:
    explicit TCounted(int *Deleted) : FDeleted(Deleted) {}
    ~TCounted() override { ++*FDeleted; }

private:
    int *FDeleted;
};

} // namespace

// ---- Hash ----

struct HashCase {
    const char *Text;
    bool CaseSensitive;
    int32_t Hash;
};

class StrListHash : public ::testing::TestWithParam<HashCase>
{
};

TEST_P(StrListHash, RotateXorSigned)
{
    const HashCase &c = GetParam();
    TStrList list;
    list.SetCaseSensitive(c.CaseSensitive);
    EXPECT_EQ(list.GetStringHash(QString::fromUtf8(c.Text)), c.Hash) << c.Text;
    // The stored hash is the same routine's answer.
    list.Add(QString::fromUtf8(c.Text));
    EXPECT_EQ(list.GetHash(0), c.Hash);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StrListHash,
    ::testing::Values(HashCase{"", false, 0}, HashCase{"a", false, 97}, HashCase{"ab", false, 486},
                      HashCase{"A", false, 97}, HashCase{"A", true, 65},
                      // Only A-Z are folded.
                      HashCase{"\xC3\x84"
                               "B",
                               false, 882},
                      HashCase{"\xC3\x84"
                               "B",
                               true, 850},
                      // Wraps around and is negative as a signed value.
                      HashCase{"http://example.com/a", false, -1328969183},
                      HashCase{"zzzzzzzzzzzzzzzzzzz", false, -1431655272},
                      HashCase{"https://www.example.org/images/2024/05/photo.JPG", false, 1210544984},
                      HashCase{"https://www.example.org/images/2024/05/photo.JPG", true, 1210544632}));

// ---- Sorted lists ----

TEST(StrList, CaseOfOneLetterMakesOneOrTwoEntries)
{
    for (bool byHash : {false, true}) {
        TStrList ci;
        ci.SetSortByHash(byHash);
        ci.SetSorted(true);
        EXPECT_EQ(ci.Add("http://x.com/Photo.jpg"), 0);
        EXPECT_EQ(ci.Add("http://x.com/photo.jpg"), 0);
        EXPECT_EQ(ci.Count(), 1);
        EXPECT_EQ(ci.IndexOf("HTTP://X.COM/PHOTO.JPG"), 0);

        TStrList cs;
        cs.SetCaseSensitive(true);
        cs.SetSortByHash(byHash);
        cs.SetSorted(true);
        cs.Add("http://x.com/Photo.jpg");
        cs.Add("http://x.com/photo.jpg");
        EXPECT_EQ(cs.Count(), 2);
        EXPECT_NE(cs.GetHash(0), cs.GetHash(1));
        EXPECT_EQ(cs.IndexOf("HTTP://X.COM/PHOTO.JPG"), -1);
    }
}

TEST(StrList, HashCollisionsInHashOrder)
{
    // "ba", "ce" and "dy" all hash to 489.
    TStrList list;
    list.SetSortByHash(true);
    list.SetSorted(true);
    for (const char *s : {"zz", "ba", "a", "ce", "http://example.com/a"})
        list.Add(s);
    ASSERT_EQ(list.Count(), 5);
    for (int i = 1; i < list.Count(); ++i)
        EXPECT_LE(list.GetHash(i - 1), list.GetHash(i));

    int index = -1;
    ASSERT_TRUE(list.Find("ba", index));
    EXPECT_EQ(list.Strings(index), "ba");
    ASSERT_TRUE(list.Find("CE", index));
    EXPECT_EQ(list.Strings(index), "ce");

    const int runStart = std::min(list.IndexOf("ba"), list.IndexOf("ce"));
    EXPECT_FALSE(list.Find("dy", index));
    EXPECT_EQ(index, runStart);
    EXPECT_EQ(list.Add("dy"), runStart);
    EXPECT_EQ(list.Strings(runStart), "dy");
    EXPECT_TRUE(list.Find("ba", index));
    EXPECT_TRUE(list.Find("ce", index));
    EXPECT_TRUE(list.Find("dy", index));
    EXPECT_EQ(list.Count(), 6);
}

TEST(StrList, HashOrderFindsEveryItemOfALargeList)
{
    TStrList list;
    list.SetSortByHash(true);
    list.SetSorted(false);
    for (int i = 0; i < 20000; ++i)
        list.Add(QStringLiteral("http://example.com/p%1/img%2.jpg").arg(i % 97).arg(i));
    list.SetSorted(true); // bulk load, one sort
    ASSERT_EQ(list.Count(), 20000);
    for (int i = 1; i < list.Count(); ++i)
        ASSERT_LE(list.GetHash(i - 1), list.GetHash(i));
    for (int i = 0; i < 20000; i += 7) {
        int index;
        const QString s = QStringLiteral("HTTP://example.com/p%1/img%2.JPG").arg(i % 97).arg(i);
        ASSERT_TRUE(list.Find(s, index)) << i;
        EXPECT_EQ(list.Strings(index).compare(s, Qt::CaseInsensitive), 0);
    }
    int index;
    EXPECT_FALSE(list.Find("http://example.com/none", index));
}

TEST(StrList, InsertsAndDeletesAnywhereKeepTextsObjectsAndHashes)
{
    // Items are shifted as raw bytes: shared and unshared strings, objects and
    // hashes must all stay with their item through inserts and deletes.
    int deleted = 0;
    TStrList list;
    QStringList model;
    std::vector<TObject *> objects;
    QRandomGenerator rng(7);
    const QString shared = QStringLiteral("shared text");
    int made = 0;
    // Long enough to split the storage into many chunks and empty some again:
    // a growing phase, then one that drains the list mostly from the front,
    // as the frontier is drained.
    for (int step = 0; step < 28000; ++step) {
        const bool growing = step < 18000;
        const bool insert = model.isEmpty() || (growing ? rng.bounded(3) != 0 : rng.bounded(4) == 0);
        if (insert) {
            const int at = int(rng.bounded(model.size() + 1));
            const QString s = rng.bounded(4) == 0 ? shared : QStringLiteral("item %1").arg(step);
            auto *object = new TCounted(&deleted);
            ++made;
            list.InsertObject(at, s, object);
            model.insert(at, s);
            objects.insert(objects.begin() + at, object);
        } else {
            const int at = !growing && rng.bounded(2) == 0 ? 0 : int(rng.bounded(model.size()));
            delete list.Objects(at);
            list.Delete(at);
            model.removeAt(at);
            objects.erase(objects.begin() + at);
        }
        if (step % 4000 == 3999 || step == 27999) {
            ASSERT_EQ(list.Count(), model.size());
            TStrList probe;
            for (int i = 0; i < list.Count(); ++i) {
                ASSERT_EQ(list.Strings(i), model[i]) << i;
                ASSERT_EQ(list.Objects(i), objects[size_t(i)]) << i;
                ASSERT_EQ(list.GetHash(i), probe.GetStringHash(model[i])) << i;
            }
            // The text form walks the items in order, not by index.
            ASSERT_EQ(list.ToStringList(), model);
        }
    }
    ASSERT_GT(list.Count(), 0);
    for (int i = 0; i < list.Count(); ++i)
        delete list.Objects(i);
    list.Clear();
    EXPECT_EQ(deleted, made);
    EXPECT_EQ(shared, QStringLiteral("shared text"));
}

TEST(StrList, DuplicateModes)
{
    TStrList list;
    list.SetSorted(true);
    list.Add("b");
    list.Add("a");
    EXPECT_EQ(list.Add("B"), 1);
    EXPECT_EQ(list.Count(), 2);

    list.SetDuplicates(dupError);
    EXPECT_EQ(ErrorOf([&] { list.Add("a"); }), "String list does not allow duplicates");
    EXPECT_EQ(list.Count(), 2);

    list.SetDuplicates(dupAccept);
    list.Add("a");
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.ToStringList(), QStringList({"a", "a", "b"}));
    EXPECT_EQ(list.RemoveDuplicates(), 1);
    EXPECT_EQ(list.ToStringList(), QStringList({"a", "b"}));
}

TEST(StrList, ErrorsLeaveTheListUnchanged)
{
    TStrList list;
    list.Add("one");
    list.Add("two");
    EXPECT_EQ(ErrorOf([&] { list.Delete(5); }), "List index out of bounds (5)");
    EXPECT_EQ(ErrorOf([&] { list.Strings(-1); }), "List index out of bounds (-1)");
    EXPECT_EQ(ErrorOf([&] { list.Exchange(0, 2); }), "List index out of bounds (2)");
    EXPECT_EQ(ErrorOf([&] { list.Insert(3, "x"); }), "List index out of bounds (3)");
    list.Insert(2, "three"); // Index may equal Count
    EXPECT_EQ(list.Count(), 3);

    list.SetSorted(true);
    EXPECT_EQ(ErrorOf([&] { list.Insert(0, "zero"); }), "Operation not allowed on sorted list");
    EXPECT_EQ(ErrorOf([&] { list.SetStrings(0, "zero"); }), "Operation not allowed on sorted list");
    EXPECT_EQ(list.ToStringList(), QStringList({"one", "three", "two"}));
}

TEST(StrList, OrdinalComparisonFoldsOnlyAsciiLetters)
{
    TStrList list;
    list.SetSorted(true);
    for (const QString &s : {QString("b"), QString("_"), QString("A"), QString::fromUtf8("\xC3\xA4"),
                             QString::fromUtf8("\xC3\x84"), QString("a1")})
        list.Add(s);
    // "_" (0x5F) sorts after the folded letters; Ä and ä stay apart.
    EXPECT_EQ(list.ToStringList(), QStringList({"A", "a1", "b", "_", QString::fromUtf8("\xC3\x84"),
                                                QString::fromUtf8("\xC3\xA4")}));
    EXPECT_EQ(list.IndexOf(QString::fromUtf8("\xC3\xA4")), 5);

    // Long common starts with a difference of letter case inside them: the
    // folded text decides, not the first differing code.
    TStrList paths;
    paths.SetSorted(true);
    for (const QString &s : {QString("/data/pics/Gallery/b.jpg"), QString("/data/pics/gallery/a.jpg"),
                             QString("/data/pics/GALLERY/A.jpg2"), QString("/data/pics/gallery/a")})
        paths.Add(s);
    EXPECT_EQ(paths.ToStringList(), QStringList({"/data/pics/gallery/a", "/data/pics/gallery/a.jpg",
                                                 "/data/pics/GALLERY/A.jpg2", "/data/pics/Gallery/b.jpg"}));
    int at = -1;
    EXPECT_TRUE(paths.Find("/DATA/PICS/GALLERY/B.JPG", at));
    EXPECT_EQ(at, 3);
}

TEST(StrList, UnsortedIndexOfAndReplace)
{
    TStrList list;
    list.Add("b");
    list.Add("A");
    EXPECT_EQ(list.IndexOf("a"), 1);
    list.SetStrings(1, "C");
    EXPECT_EQ(list.GetHash(1), list.GetStringHash("c"));
    list.CustomSort([](TStrList *l, int a, int b) { return l->Strings(a).compare(l->Strings(b)); });
    EXPECT_EQ(list.ToStringList(), QStringList({"C", "b"}));
}

TEST(StrList, CustomSortOnSortedListDoesNothing)
{
    TStrList list;
    list.SetSorted(true);
    list.Add("a");
    list.Add("b");
    list.CustomSort([](TStrList *, int a, int b) { return b - a; });
    EXPECT_EQ(list.ToStringList(), QStringList({"a", "b"}));
}

TEST(StrList, ChangeEventsAndUpdateNesting)
{
    TStrList list;
    int changes = 0;
    int changing = 0;
    list.OnChange = [&](TStrList *sender) {
        EXPECT_EQ(sender, &list);
        ++changes;
    };
    list.OnChanging = [&](TStrList *) { ++changing; };
    list.Add("a");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(changing, 1);
    EXPECT_TRUE(list.IsChanged());

    list.SetIsChanged(false);
    list.BeginUpdate();
    list.BeginUpdate();
    list.Add("b");
    list.Delete(0);
    list.EndUpdate();
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(list.IsChanged());
    list.EndUpdate();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(changing, 2);

    list.Clear();
    EXPECT_EQ(changes, 3);
    list.Clear(); // empty: nothing at all
    EXPECT_EQ(changes, 3);

    auto *other = new TStrList;
    other->Add("x");
    int destroyed = 0;
    other->OnChange = [&](TStrList *) { ++destroyed; };
    delete other;
    EXPECT_EQ(destroyed, 0);
}

TEST(StrList, CapacityGrowth)
{
    TStrList list;
    std::vector<int> seen;
    for (int i = 0; i < 100; ++i) {
        list.Add(QString::number(i));
        if (seen.empty() || seen.back() != list.Capacity())
            seen.push_back(list.Capacity());
    }
    EXPECT_EQ(seen, (std::vector<int>{4, 8, 12, 28, 44, 60, 76, 95, 118}));
}

TEST(StrList, MoveKeepsTheObject)
{
    TStrList list;
    TObject obj;
    list.Add("a");
    list.AddObject("b", &obj);
    list.Add("c");
    list.Move(1, 2);
    EXPECT_EQ(list.ToStringList(), QStringList({"a", "c", "b"}));
    EXPECT_EQ(list.Objects(2), &obj);
}

// ---- Text form and files ----

TEST(StrList, TextFormAndEncodings)
{
    TStrList list;
    list.SetText("a\r\nb\nc\rd\r\n");
    EXPECT_EQ(list.ToStringList(), QStringList({"a", "b", "c", "d"}));
    EXPECT_EQ(list.Text(), "a\r\nb\r\nc\r\nd\r\n");

    QTemporaryDir dir;
    const QString name = dir.filePath("list.txt");
    list.SetText(QString::fromUtf8("caf\xC3\xA9\r\n"));
    list.SaveToFile(name, seUtf8Bom);
    EXPECT_EQ(testutil::ReadFileBytes(name), QByteArray("\xEF\xBB\xBF"
                                                        "caf\xC3\xA9\r\n"));
    list.SaveToFile(name, seAnsi);
    EXPECT_EQ(testutil::ReadFileBytes(name), QByteArray("caf\xC3\xA9\r\n"));
    list.SaveToFile(name, seUtf16);
    EXPECT_EQ(testutil::ReadFileBytes(name), QByteArray("\xFF\xFE"
                                                        "c\0a\0f\0\xE9\0\r\0\n\0",
                                                        14));

    TStrList back;
    back.LoadFromFile(name, seAnsi); // the byte-order mark wins
    EXPECT_EQ(back.Strings(0), QString::fromUtf8("caf\xC3\xA9"));

    // A legacy file in Windows-1252.
    ASSERT_TRUE(testutil::WriteFileBytes(name, QByteArray("caf\xE9\r\n\x80 sign\r\n")));
    back.LoadFromFile(name, seAnsi);
    EXPECT_EQ(back.ToStringList(),
              QStringList({QString::fromUtf8("caf\xC3\xA9"), QString::fromUtf8("\xE2\x82\xAC sign")}));

    EXPECT_THROW(back.LoadFromFile(dir.filePath("missing.txt")), EFileError);
    EXPECT_THROW(back.SaveToFile(dir.filePath("no/such/folder/x.txt")), EFileError);
}

// Saving a big list hands the text on in pieces, never the whole text at
// once, and the bytes are those of the whole text encoded in one go, also
// where a piece ends next to a character outside the basic plane.
TEST(StrList, BigListsAreWrittenInPiecesWithTheBytesOfTheWholeText)
{
    TStrList plain;
    TFileList files;
    for (int i = 0; i < 30000; ++i) {
        const QString name = QStringLiteral("/pics/caf\u00e9 %1 ").arg(i) +
                             QString(i % 37, QLatin1Char('x')) + QString::fromUtf8("\xF0\x9F\x98\x80");
        plain.Add(name);
        files.AddRec(name, QStringLiteral("http://e.com/%1.jpg").arg(i), i % 2 ? "http://e.com/" : "", i, 7,
                     i % 3 == 0);
    }
    const std::pair<TStrList *, const char *> lists[] = {{&plain, "plain list"}, {&files, "file list"}};
    for (const auto &[list, what] : lists) {
        for (const TStrEncoding encoding : {seAnsi, seUtf8, seUtf8Bom, seUtf16}) {
            SCOPED_TRACE(testing::Message() << what << ", encoding " << int(encoding));
            const QByteArray whole = EncodeTextBytes(list->GetTextStr(), encoding);
            ASSERT_GT(whole.size(), 1024 * 1024);
            testutil::TWriteRecorder device;
            list->SaveToStream(device, encoding);
            EXPECT_TRUE(device.Bytes == whole);
            EXPECT_LE(device.LargestWrite, 256 * 1024);
        }
        QTemporaryDir dir;
        const QString name = dir.filePath("list.txt");
        list->SaveToFile(name, seUtf8Bom);
        EXPECT_TRUE(testutil::ReadFileBytes(name) == EncodeTextBytes(list->GetTextStr(), seUtf8Bom)) << what;
    }
}

struct CommaCase {
    QStringList Cells;
    QString Text;
};

TEST(StrList, CommaText)
{
    const std::vector<CommaCase> cases = {
        {{"a b", "", "word"}, "\"a b\",,word"},
        {{"say \"hi\"", "x,y"}, "\"say \"\"hi\"\"\",\"x,y\""},
        {{"tab\there"}, "\"tab\there\""},
        {{"one"}, "one"},
    };
    for (const CommaCase &c : cases) {
        EXPECT_EQ(ComposeCommaText(c.Cells), c.Text);
        EXPECT_EQ(SplitCommaText(c.Text), c.Cells) << c.Text.toStdString();
    }
    // Blanks separate cells too; a comma at the very end adds an empty cell.
    EXPECT_EQ(SplitCommaText("a b,c,"), QStringList({"a", "b", "c", ""}));
    EXPECT_EQ(SplitCommaText("  x , y "), QStringList({"x", "y"}));
    EXPECT_EQ(SplitCommaText(""), QStringList());
    EXPECT_EQ(SplitCommaText("\"open"), QStringList({"open"}));

    TStrList list;
    list.SetCommaText("\"a b\",c");
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.CommaText(), "\"a b\",c");
}

// ---- Sorting that is safe for any comparison ----

namespace
{
// Mirrors every swap so the test sees that the hook fires for each one.
class TMirroredList : public TObjectStringList
{
public:
    std::vector<QString> Mirror;
    int Swaps = 0;

protected:
    void ExchangeItems(int Index1, int Index2, bool Notify) override
    {
        TObjectStringList::ExchangeItems(Index1, Index2, Notify);
        std::swap(Mirror[size_t(Index1)], Mirror[size_t(Index2)]);
        ++Swaps;
    }
};
} // namespace

TEST(StrList, SortSurvivesComparisonsThatContradictThemselves)
{
    QRandomGenerator rng(1234);
    for (int round = 0; round < 50; ++round) {
        TMirroredList list;
        list.SetOwnsObjects(false);
        const int n = 1 + int(rng.bounded(200));
        for (int i = 0; i < n; ++i) {
            const QString s = QStringLiteral("img%1_%2.jpg").arg(rng.bounded(30)).arg(rng.bounded(5));
            list.Add(s);
            list.Mirror.push_back(s);
        }
        const QStringList before = list.ToStringList();
        if (round % 2 == 0)
            list.CustomSort([&](TStrList *, int, int) { return int(rng.bounded(3)) - 1; });
        else
            list.Sort(); // numbers inside the names: not a strict weak ordering
        QStringList after = list.ToStringList();
        EXPECT_EQ(after, QStringList(list.Mirror.begin(), list.Mirror.end()));
        QStringList a = before, b = after;
        a.sort();
        b.sort();
        EXPECT_EQ(a, b) << "not a permutation";
    }
}

TEST(StrList, ObjectStringListComparesNumbersByValueAndOwnsObjects)
{
    int deleted = 0;
    {
        TObjectStringList list;
        for (const char *s : {"img10.jpg", "img2.jpg", "IMG1.jpg", "cat.jpg"})
            list.AddObject(s, new TCounted(&deleted));
        list.Sort();
        EXPECT_EQ(list.ToStringList(), QStringList({"cat.jpg", "IMG1.jpg", "img2.jpg", "img10.jpg"}));
        list.Delete(0);
        EXPECT_EQ(deleted, 1);
        list.Clear();
        EXPECT_EQ(deleted, 4);
        list.AddObject("x", new TCounted(&deleted));
    }
    EXPECT_EQ(deleted, 5);
}

namespace
{
// Counts its destruction, which may happen on another thread.
class TCountedAnywhere : public TObject
{
public:
    explicit TCountedAnywhere(std::atomic<int> *Deleted) : FDeleted(Deleted) {}
    ~TCountedAnywhere() override { ++*FDeleted; }

private:
    std::atomic<int> *FDeleted;
};

bool WaitFor(const std::function<bool()> &Done)
{
    for (int I = 0; I < 1000 && !Done(); ++I)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Done();
}
} // namespace

// The list is empty at once; what it owned is freed on the background
// thread, and objects it does not own are left alone.
TEST(StrList, ClearInBackgroundFreesOnlyOwnedObjects)
{
    std::atomic<int> Deleted = 0;
    TObjectStringList Owning;
    for (const char *S : {"a", "b", "c"})
        Owning.AddObject(S, new TCountedAnywhere(&Deleted));
    int Changes = 0;
    Owning.OnChange = [&](TStrList *) { ++Changes; };
    Owning.ClearInBackground(20);
    EXPECT_EQ(Owning.Count(), 0);
    EXPECT_EQ(Changes, 1);
    EXPECT_TRUE(WaitFor([&] { return Deleted == 3; }));
    Owning.AddObject("d", new TCountedAnywhere(&Deleted));
    EXPECT_EQ(Owning.ToStringList(), QStringList{"d"});

    TCountedAnywhere Kept(&Deleted);
    TObjectStringList NotOwning;
    NotOwning.SetOwnsObjects(false);
    NotOwning.AddObject("e", &Kept);
    NotOwning.ClearInBackground();
    auto Marker = std::make_unique<TCountedAnywhere>(&Deleted);
    FreeInBackground(std::move(Marker));
    // The marker was handed over last and is freed last: by then the list's
    // items are gone, and Kept was not freed with them.
    EXPECT_TRUE(WaitFor([&] { return Deleted >= 4; }));
    EXPECT_EQ(Deleted, 4);
}

TEST(StrList, LiteFileListOrdersFolderFirst)
{
    TLiteFileList list;
    list.SetOwnsObjects(false);
    for (const char *s : {"/p/b/img1.jpg", "/p/a/IMG10.jpg", "/p/a2/x.jpg", "/p/a/IMG2.jpg", "/p/a/img3.jpg"})
        list.Add(s);
    list.Sort();
    EXPECT_EQ(list.ToStringList(), QStringList({"/p/a/IMG2.jpg", "/p/a/IMG10.jpg", "/p/a/img3.jpg",
                                                "/p/a2/x.jpg", "/p/b/img1.jpg"}));
}

namespace
{
// The numbered comparison as the lists first did it: both names lowered and
// cut apart into new strings at every call. Sort() must give exactly the
// order that sorting through this comparison gives.
template <class TBase> class TOrderProbe : public TBase
{
public:
    explicit TOrderProbe(bool CaseSensitive)
    {
        this->SetOwnsObjects(false);
        this->SetCaseSensitive(CaseSensitive);
    }
    int Current(const QString &A, const QString &B) const { return this->CompareStrings(A, B); }
    int Reference(const QString &A, const QString &B) const
    {
        if constexpr (std::is_same_v<TBase, TObjectStringList>) {
            return Numbered(A, B);
        } else {
            const qsizetype P1 = std::max(A.lastIndexOf('/'), A.lastIndexOf('\\')) + 1;
            const qsizetype P2 = std::max(B.lastIndexOf('/'), B.lastIndexOf('\\')) + 1;
            const int C = Numbered(A.left(P1), B.left(P2));
            if (C != 0)
                return C;
            return Numbered(A.mid(P1 > 0 ? P1 - 1 : 0), B.mid(P2 > 0 ? P2 - 1 : 0));
        }
    }
    void ReferenceSort()
    {
        this->CustomSort(
            [this](TStrList *, int A, int B) { return Reference(this->Strings(A), this->Strings(B)); });
    }

private:
    int Numbered(const QString &A, const QString &B) const
    {
        int First = 0, Second = 0;
        if (FindNumberRange(A, B, First, Second, this->CaseSensitive(), false))
            return First < Second ? -1 : (First > Second ? 1 : 0);
        return this->CompareText(A, B);
    }
};

int Sign(int V)
{
    return V < 0 ? -1 : (V > 0 ? 1 : 0);
}

// Names where the numbered comparison has something to decide.
const QStringList TrickyNames = {
    // empty, and numbers alone
    "",
    "0",
    "00",
    "000",
    "1",
    "01",
    "001",
    "10",
    "010",
    "9",
    "99",
    "100",
    // leading zeros, equal numbers written with different zeros
    "img0.jpg",
    "img00.jpg",
    "img1.jpg",
    "img01.jpg",
    "img001.jpg",
    "img2.jpg",
    "img02.jpg",
    "img10.jpg",
    "img010.jpg",
    "img.jpg",
    "img",
    "img1",
    "img01",
    // letter case
    "IMG1.jpg",
    "Img01.JPG",
    "IMG10.JPG",
    "iMg2.Jpg",
    "a1",
    "A1",
    "a01",
    "A2",
    "z9",
    "Z10",
    // digits at the start and at the end
    "1img",
    "01img",
    "10img",
    "2img.jpg",
    "img.jpg1",
    "img.jpg01",
    "img.jpg10",
    // what surrounds the number: signs, separators, spaces, control characters
    "img_1.jpg",
    "img-1.jpg",
    "img_01.jpg",
    "img1_.jpg",
    "img-_1.jpg",
    "img 1.jpg",
    "img 01.jpg",
    "img+1.jpg",
    "img +2.jpg",
    "img-.jpg",
    "img_.jpg",
    "img 1 .jpg",
    "img\t5.jpg",
    "img\t05\t.jpg",
    "img -3.jpg",
    "img_-_3.jpg",
    "photo 2 - 3.jpg",
    "photo 2 - 10.jpg",
    "photo 12 - 3.jpg",
    "1 2",
    "1  2",
    // numbers next to letters, several numbers
    "img1a.jpg",
    "img1b.jpg",
    "img01b.jpg",
    "img1a2.jpg",
    "img1a10.jpg",
    "a1b2c3",
    "a1b2c4",
    "a1b10c3",
    "a2b1c3",
    "a01b2c3",
    "0x10",
    "1e3",
    // very long digit runs and the limits of a 32-bit number
    "img12345678901234567890.jpg",
    "img12345678901234567891.jpg",
    "img2147483646.jpg",
    "img2147483647.jpg",
    "img2147483648.jpg",
    "img02147483647.jpg",
    "img4294967296.jpg",
    "img0000000000000000000000000000001.jpg",
    "img0000000000000000000000000000002.jpg",
    // beyond ASCII: accents, special lowering, other digits, surrogate pairs
    "\u00e9b\u00e8ne1.jpg",
    "\u00c9b\u00e8ne2.jpg",
    "\u00c9B\u00c8NE10.jpg",
    "stra\u00dfe3",
    "STRASSE3",
    "\u0130stanbul5",
    "istanbul5",
    "I\u0307stanbul5",
    "\u01c57",
    "\u01c48",
    "\u0663.jpg",
    "\u0664.jpg",
    "img\u0663.jpg",
    "img\u0663\u0663.jpg",
    "\uff11\uff12.jpg",
    "img\u00a05.jpg",
    "img\u20035.jpg",
    "\U0001d7d9\U0001d7da.jpg",
    "\U0001d7d9\U0001d7db.jpg",
    "x\U0001F600"
    "1.png",
    "x\U0001F600"
    "2.png",
    "x\U0001F601"
    "1.png",
    "\u03a31",
    "\u03c32",
    "\u03c23",
};

const QStringList TrickyFolders = {"",           "/",          "/p/",        "/p/a/",   "/p/A/",
                                   "/p/a2/",     "/p/a02/",    "/p/a10/",    "/p/a 2/", "/p/2/",
                                   "/p/\u00c9/", "/p/\u00e9/", "C:\\p\\a\\", "/p\\a1/", "/p/a1\\",
                                   "rel/",       "rel2/x/",    "/p/a-1/",    "/p/a_01/"};

// Every pair compares as the reference does, and sorting the names in many
// starting orders gives the reference's order each time.
template <class TList> void ExpectReferenceOrder(const QStringList &Names, bool CaseSensitive, int Shuffles)
{
    TOrderProbe<TList> Probe(CaseSensitive);
    int Mismatches = 0;
    for (const QString &A : Names)
        for (const QString &B : Names)
            if (Sign(Probe.Current(A, B)) != Sign(Probe.Reference(A, B)) && ++Mismatches <= 10)
                ADD_FAILURE() << "compare \"" << A.toStdString() << "\" with \"" << B.toStdString()
                              << "\": " << Probe.Current(A, B) << " instead of " << Probe.Reference(A, B);
    QRandomGenerator Rng(77);
    for (int Round = 0; Round < Shuffles; ++Round) {
        QStringList Start = Names;
        if (Round > 0)
            std::shuffle(Start.begin(), Start.end(), Rng);
        TOrderProbe<TList> Sorted(CaseSensitive), Reference(CaseSensitive);
        Sorted.AddStrings(Start);
        Reference.AddStrings(Start);
        Sorted.Sort();
        Reference.ReferenceSort();
        ASSERT_EQ(Sorted.ToStringList(), Reference.ToStringList()) << "start order " << Round;
    }
}

QStringList TrickyPaths()
{
    QStringList Paths;
    for (int F = 0; F < TrickyFolders.size(); ++F)
        for (int N = F % 3; N < TrickyNames.size(); N += 3)
            Paths << TrickyFolders[F] + TrickyNames[N];
    return Paths;
}

// Names of up to six pieces that a numbered comparison finds hard.
QStringList RandomNames(int Count, quint32 Seed)
{
    const QStringList Pieces = {"img",  "IMG",    "a",          "\u00e9",      "\u00c9",     "_",      "-",
                                " ",    "0",      "00",         "1",           "01",         "9",      "10",
                                "007",  "\u0663", "\t",         "+",           "\U0001F600", "/",      "\\",
                                ".jpg", ".JPG",   "2147483647", "99999999999", "\u0130",     "\u00df", "x"};
    QRandomGenerator Rng(Seed);
    QStringList Names;
    for (int I = 0; I < Count; ++I) {
        QString S;
        const int Len = int(Rng.bounded(7));
        for (int K = 0; K < Len; ++K)
            S += Pieces[int(Rng.bounded(int(Pieces.size())))];
        Names << S;
    }
    return Names;
}
} // namespace

TEST(StrList, NumberedSortKeepsTheOrderOfTheNameByNameComparison)
{
    for (const bool CaseSensitive : {false, true}) {
        SCOPED_TRACE(CaseSensitive ? "case-sensitive" : "ignoring case");
        ExpectReferenceOrder<TObjectStringList>(TrickyNames, CaseSensitive, 20);
        ExpectReferenceOrder<TLiteFileList>(TrickyNames, CaseSensitive, 20);
        ExpectReferenceOrder<TLiteFileList>(TrickyPaths(), CaseSensitive, 5);
        // Every name sharing a long start, one that ends inside a number too.
        for (const QString &Start :
             {QStringLiteral("/home/U/Pictures/gallery 12"), QStringLiteral("Gallery 12/"),
              QStringLiteral("/home/U/p/"), QStringLiteral("x")}) {
            QStringList Names;
            for (const QString &N : TrickyNames)
                Names << Start + N;
            SCOPED_TRACE(Start.toStdString());
            ExpectReferenceOrder<TObjectStringList>(Names, CaseSensitive, 3);
            ExpectReferenceOrder<TLiteFileList>(Names, CaseSensitive, 3);
        }
    }
}

TEST(StrList, AListThatStartsSortingByHashFindsWhatItHeldBefore)
{
    // Lists that do not sort by hash keep no hashes; they are made when the
    // list starts to, whatever its items went through before.
    TStrList List;
    QStringList Names = RandomNames(3000, 5);
    List.AddStrings(Names);
    for (int I = 0; I < 3000; I += 7) {
        Names[I] = QStringLiteral("renamed %1").arg(I);
        List.SetStrings(I, Names[I]);
    }
    TStrList Probe;
    for (int I = 0; I < List.Count(); I += 100)
        EXPECT_EQ(List.GetHash(I), Probe.GetStringHash(Names[I]));
    List.SetSortByHash(true);
    List.SetSorted(true);
    for (const QString &Name : std::as_const(Names))
        ASSERT_GE(List.IndexOf(Name), 0) << Name.toStdString();
    List.SetCaseSensitive(true);
    for (const QString &Name : std::as_const(Names))
        ASSERT_GE(List.IndexOf(Name), 0) << Name.toStdString();
}

TEST(StrList, HashSortKeepsTheOrderOfSortingItemByItem)
{
    // Names differing only in case share a hash when case does not count, so
    // the order among equal hashes shows which sort ran.
    QStringList Names;
    for (const QString &N : RandomNames(400, 9))
        Names << N << N.toUpper() << N.toLower();
    QRandomGenerator Rng(3);
    for (int Round = 0; Round < 10; ++Round) {
        std::shuffle(Names.begin(), Names.end(), Rng);
        TStrList Sorted, Reference;
        for (TStrList *L : {&Sorted, &Reference}) {
            L->SetSortByHash(true);
            L->AddStrings(Names);
        }
        Sorted.Sort();
        Reference.CustomSort([](TStrList *L, int A, int B) {
            return L->GetHash(A) < L->GetHash(B) ? -1 : (L->GetHash(A) > L->GetHash(B) ? 1 : 0);
        });
        ASSERT_EQ(Sorted.ToStringList(), Reference.ToStringList()) << "round " << Round;
    }
}

TEST(StrList, NumberedSortKeepsTheOrderOfTheNameByNameComparisonOnRandomNames)
{
    for (const bool CaseSensitive : {false, true}) {
        SCOPED_TRACE(CaseSensitive ? "case-sensitive" : "ignoring case");
        ExpectReferenceOrder<TObjectStringList>(RandomNames(600, 5), CaseSensitive, 3);
        ExpectReferenceOrder<TLiteFileList>(RandomNames(600, 6), CaseSensitive, 3);
    }
}

// A list big enough to be sorted on several threads, with its folders
// numbered by each thread apart: still the order of the plain quicksort.
TEST(StrList, NumberedSortOfABigListKeepsTheOrderOfTheNameByNameComparison)
{
    const QStringList Names = RandomNames(600, 8);
    QStringList Folders = TrickyFolders;
    for (int F = 0; F < 60; ++F)
        Folders << QStringLiteral("/home/U/Pictures/gallery %1/")
                       .arg(F % 20, F < 40 ? 3 : 1, 10, QLatin1Char('0'));
    QRandomGenerator Rng(11);
    QStringList Paths;
    for (int I = 0; I < 40000; ++I)
        Paths << Folders[int(Rng.bounded(int(Folders.size())))] + Names[int(Rng.bounded(int(Names.size())))] +
                     QString::number(Rng.bounded(3000));
    // The lists themselves (not a class derived for the test), whose items
    // move in one go at the end of the sort.
    for (const bool CaseSensitive : {false, true}) {
        SCOPED_TRACE(CaseSensitive ? "case-sensitive" : "ignoring case");
        TLiteFileList Sorted;
        Sorted.SetOwnsObjects(false);
        Sorted.SetCaseSensitive(CaseSensitive);
        TOrderProbe<TLiteFileList> Reference(CaseSensitive);
        Sorted.AddStrings(Paths);
        Reference.AddStrings(Paths);
        Sorted.Sort();
        Reference.ReferenceSort();
        ASSERT_EQ(Sorted.ToStringList(), Reference.ToStringList());
    }
    TObjectStringList Sorted;
    Sorted.SetOwnsObjects(false);
    Sorted.SetCaseSensitive(true);
    TOrderProbe<TObjectStringList> Reference(true);
    Sorted.AddStrings(Paths);
    Reference.AddStrings(Paths);
    Sorted.Sort();
    Reference.ReferenceSort();
    ASSERT_EQ(Sorted.ToStringList(), Reference.ToStringList());
}

// ---- File list ----

TEST(FileList, FourLineTextByteExact)
{
    TFileList list;
    list.AddRec("/home/u/Pics/a.jpg", "http://e.com/a.jpg", "http://e.com/", 640, 480, true);
    list.SetIsFav(0, true);
    list.AddRec("/home/u/Pics/b.png", "http://e.com/b.png", "", 70000, 16, false);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    list.SetIsChanged(true);
    list.SaveToStream(buffer, seUtf8Bom);
    EXPECT_FALSE(list.IsChanged());
    EXPECT_EQ(buffer.data(),
              QByteArray("\xEF\xBB\xBF"
                         "/home/u/Pics/a.jpg\r\nhttp://e.com/a.jpg\thttp://e.com/\r\nC0000280\r\n"
                         "000001E0\r\n"
                         "/home/u/Pics/b.png\r\nhttp://e.com/b.png\r\n00001170\r\n00000010\r\n"));

    TFileList back;
    buffer.close();
    buffer.open(QIODevice::ReadOnly);
    back.LoadFromStream(buffer, seUtf8Bom);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_TRUE(back.GetIsNew(0));
    EXPECT_TRUE(back.GetIsFav(0));
    EXPECT_EQ(back.GetWidth(0), 640);
    EXPECT_EQ(back.GetHeight(0), 480);
    EXPECT_EQ(back.GetRef(0), "http://e.com/");
    EXPECT_EQ(back.GetThumbPos(0), -1);
    EXPECT_EQ(back.GetUrl(1), "http://e.com/b.png");
    EXPECT_EQ(back.GetRef(1), "");
    EXPECT_FALSE(back.GetIsNew(1));
    EXPECT_FALSE(back.IsChanged());
}

// The found mark and the size check take bits of the width and height words
// that lists before them left 0 and their readers kept as read: the text
// form stays four lines of the same shape, an old list reads as the
// project's own files of no known size, and every change a reader makes
// through the setters keeps them.
TEST(FileList, FoundMarkAndSizeCheckLiveInTheUnusedBitsOfTheWords)
{
    TFileList list;
    // 300,000,000 bytes: check 300,000,001 = 0x11E1A301, 0x11E1 in the width
    // word's bits 16-28 and 0xA301 in the height word's upper half.
    list.AddRec("/d/a.jpg", "u", "", 640, 480, true, true, 300000000);
    list.AddRec("/d/b.jpg", "v", "", 0, 0, false, false, 0);
    list.AddRec("/d/c.jpg", "w", "", 0, 0, false);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    list.SetIsChanged(true);
    list.SaveToStream(buffer, seUtf8Bom);
    EXPECT_EQ(buffer.data(), QByteArray("\xEF\xBB\xBF"
                                        "/d/a.jpg\r\nu\r\nB1E10280\r\nA30101E0\r\n"
                                        "/d/b.jpg\r\nv\r\n00000000\r\n00010000\r\n"
                                        "/d/c.jpg\r\nw\r\n00000000\r\n00000000\r\n"));

    TFileList back;
    buffer.close();
    buffer.open(QIODevice::ReadOnly);
    back.LoadFromStream(buffer, seUtf8Bom);
    ASSERT_EQ(back.Count(), 3);
    EXPECT_TRUE(back.GetIsFound(0));
    EXPECT_TRUE(back.GetIsNew(0));
    EXPECT_FALSE(back.GetIsFav(0));
    EXPECT_EQ(back.GetWidth(0), 640);
    EXPECT_EQ(back.GetHeight(0), 480);
    EXPECT_TRUE(back.IsFileSizeKnown(0));
    EXPECT_TRUE(back.FileSizeMatches(0, 300000000));
    EXPECT_FALSE(back.FileSizeMatches(0, 300000001));
    EXPECT_FALSE(back.FileSizeMatches(0, -1));
    // Size 0 is a size; no size is none, and matches nothing.
    EXPECT_FALSE(back.GetIsFound(1));
    EXPECT_TRUE(back.FileSizeMatches(1, 0));
    EXPECT_FALSE(back.FileSizeMatches(1, 1));
    EXPECT_FALSE(back.IsFileSizeKnown(2));
    EXPECT_FALSE(back.FileSizeMatches(2, 0));

    // The setters of the other fields keep both; a size past 512 MiB is told
    // modulo 2^29 - 1.
    back.SetWidth(0, 70000);
    back.SetHeight(0, 1);
    back.SetIsNew(0, false);
    back.SetIsFav(0, true);
    EXPECT_TRUE(back.GetIsFound(0));
    EXPECT_TRUE(back.FileSizeMatches(0, 300000000));
    EXPECT_EQ(back.GetWidth(0), 70000 & 0xFFFF);
    EXPECT_EQ(back.GetHeight(0), 1);
    back.SetIsChanged(false);
    back.SetFileSize(2, (int64_t(1) << 29) - 1 + 5);
    EXPECT_TRUE(back.IsChanged());
    EXPECT_TRUE(back.FileSizeMatches(2, 5));
    EXPECT_EQ(back.GetWidth(2), 0);
    EXPECT_EQ(back.GetHeight(2), 0);
    back.SetFileSize(2, -1);
    EXPECT_FALSE(back.IsFileSizeKnown(2));
    back.SetIsFound(1, true);
    EXPECT_TRUE(back.GetIsFound(1));
    EXPECT_TRUE(back.FileSizeMatches(1, 0));

    // A copy keeps whose file it is and its size, not the favourite and new flags.
    TFileList copy;
    copy.Assign(back);
    ASSERT_EQ(copy.Count(), 3);
    EXPECT_TRUE(copy.GetIsFound(0));
    EXPECT_FALSE(copy.GetIsFav(0));
    EXPECT_TRUE(copy.FileSizeMatches(0, 300000000));
    EXPECT_TRUE(copy.GetIsFound(1));
    EXPECT_FALSE(copy.IsFileSizeKnown(2));

    // A list of before the mark: every file the project's own, no size known.
    TFileList old;
    old.SetTextStr("/d/x.jpg\r\nu\r\nC0000280\r\n000001E0\r\n");
    ASSERT_EQ(old.Count(), 1);
    EXPECT_FALSE(old.GetIsFound(0));
    EXPECT_FALSE(old.IsFileSizeKnown(0));
    EXPECT_TRUE(old.GetIsNew(0));
    EXPECT_EQ(old.GetWidth(0), 640);
}

TEST(FileList, DamagedTextReadsZerosAndEmptyLines)
{
    TFileList list;
    list.SetTextStr("a\r\nu\tr\tx\r\nFFFFFFFF\r\nzz\r\n"
                    "b\r\nv\r\n$12\r\n123456789\r\n"
                    "c\nw\n80000001");
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.GetRef(0), "r\tx");
    EXPECT_EQ(list.Info(0)->FWidth, 0u);
    EXPECT_EQ(list.Info(0)->FHeight, 0u);
    EXPECT_EQ(list.Info(1)->FWidth, 0u);
    EXPECT_EQ(list.Info(1)->FHeight, 0u);
    EXPECT_TRUE(list.GetIsNew(2));
    EXPECT_EQ(list.GetWidth(2), 1);
    EXPECT_EQ(list.GetHeight(2), 0);

    // A truncated last record reads its missing lines as empty; a NUL ends the text.
    list.SetTextStr(QString("a\r\nu\r\n00000001\r\n00000002\r\nlast\r\n") + QChar(0) + "ignored\r\n");
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Strings(1), "last");
    EXPECT_EQ(list.GetUrl(1), "");
    EXPECT_EQ(list.GetWidth(1), 0);
}

// Reading a file goes straight from its bytes when they are UTF-8; every
// file must read exactly as decoding it whole and reading that text does.
namespace
{
// Reads Bytes as a project's file list is read (into a list that held an
// item before) and as the same text decoded first is read, and compares the
// two record by record.
void ExpectReadAsDecodedText(const QByteArray &Bytes, TStrEncoding Encoding, TFileList &Read, TFileList &Expected)
{
    Expected.SetTextStr(DecodeTextBytes(Bytes, Encoding));
    Read.AddRec("old", "u", "r", 1, 1, true);
    QBuffer Buffer;
    Buffer.setData(Bytes);
    Buffer.open(QIODevice::ReadOnly);
    Read.LoadFromStream(Buffer, Encoding);
    ASSERT_EQ(Read.Count(), Expected.Count());
    EXPECT_FALSE(Read.IsChanged());
    for (int I = 0; I < Expected.Count(); ++I) {
        ASSERT_EQ(Read.Strings(I), Expected.Strings(I)) << I;
        ASSERT_EQ(Read.GetHash(I), Expected.GetHash(I)) << I;
        ASSERT_EQ(Read.GetUrl(I), Expected.GetUrl(I)) << I;
        ASSERT_EQ(Read.GetRef(I), Expected.GetRef(I)) << I;
        ASSERT_EQ(Read.Info(I)->FWidth, Expected.Info(I)->FWidth) << I;
        ASSERT_EQ(Read.Info(I)->FHeight, Expected.Info(I)->FHeight) << I;
        ASSERT_EQ(Read.GetThumbPos(I), -1) << I;
    }
}
} // namespace

TEST(FileList, FileBytesReadAsTheirDecodedText)
{
    const QByteArray Bom("\xEF\xBB\xBF");
    const QByteArray Cases[] = {
        "a.jpg\r\nhttp://x/a\thttp://x/\r\n00000320\r\n00000258\r\nb.jpg\r\nhttp://x/"
        "b\r\nC0000280\r\n000001E0\r\n",
        "a\nu\n1\n2\nb\nv\n3\n4",               // LF only, no final line break
        "a\ru\r1\r2\rb",                        // CR only, record cut short
        "a\n\ru\r\n\r\n\n",                     // LF then CR is two line ends
        "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n",     // empty fields
        "a\r\n\tref only\r\n\r\n\r\n",          // empty URL, referrer only
        "a\r\nu\tr\tx\t\r\nFFFFFFFF\r\nzz\r\n", // first TAB splits; bad numbers
        "a\r\nu\r\nfffffffe\r\n00000000000000000001\r\n",
        "a\r\nu\r\n100000000\r\n+1\r\nb\r\nv\r\n 1\r\n1 \r\n",
        "a\r\nu\r\n12345678901234567890\r\n10000000000000000001\r\n", // beyond 64 bits
        "a\r\ru\r\n1\r\n2\r\n",                                       // CR CR is two line ends
        "Bild \xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80.jpg\r\nhttp://x/\xC3\xA4\r\n1\r\n2\r\n", // non-ASCII
        "\xEF\xBC\x91\r\nu\r\n\xEF\xBC\x91\r\n1\r\n", // a full-width digit is no hex digit
        QByteArray("a\r\nu\r\n1\r\n2\r\nlast\r\n\0ignored\r\nu\r\n1\r\n2\r\n", 37), // NUL ends the text
        "a\xFF\xFE\r\nu\r\n1\r\n2\r\n",                                             // not UTF-8
        "a\xC3\r\nu\xE2\x82\r\n1\r\n2",    // cut multi-byte characters
        "\xED\xA0\x80\r\nu\r\n1\r\n2\r\n", // an encoded surrogate
        "",
    };
    for (const QByteArray &Body : Cases) {
        for (const QByteArray &Bytes : {Body, Bom + Body, QByteArray("\xFF\xFE") + Body}) {
            for (const TStrEncoding Encoding : {seAnsi, seUtf8, seUtf8Bom, seUtf16}) {
                SCOPED_TRACE(Bytes.toHex(' ').toStdString() + " as " + std::to_string(Encoding));
                TFileList Read, Expected;
                ExpectReadAsDecodedText(Bytes, Encoding, Read, Expected);
            }
        }
    }
}

TEST(FileList, BigTextReadInPiecesGivesTheRecordsOfOnePass)
{
    // A big text is read on several threads, cut after line feeds; records
    // that run over a cut, line ends of every kind and records cut short must
    // come out as one pass over the whole text gives them.
    const QByteArray Parts[] = {
        "a.jpg\r\nhttp://x/a\thttp://x/\r\n00000320\r\n00000258\r\n",
        "b\nu\n1\n2\n",
        "c\ru\r1\r2\r",
        "d\n\ru\r\n\r\n\n",
        "\r\n\r\n",
        "e\r\n\tref only\r\n\r\n\r\n",
        "f\r\nu\tr\tx\t\r\nFFFFFFFF\r\nzz\r\n",
        "Bild \xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80.jpg\r\nhttp://x/\xC3\xA4\r\n1\r\n2\r\n",
        "g\r\ru\r\n",
        "no line end",
    };
    for (const int Seed : {1, 2, 3, 4, 5}) {
        std::mt19937 Random(Seed);
        QByteArray Text("\xEF\xBB\xBF");
        while (Text.size() < 1'400'000 + Seed * 997)
            Text += Parts[Random() % std::size(Parts)];
        SCOPED_TRACE(Seed);
        TFileList Read, Expected;
        ExpectReadAsDecodedText(Text, seUtf8Bom, Read, Expected);
        ASSERT_FALSE(HasFailure());
        ASSERT_GT(Read.Count(), 50000);
        // The list read in one go takes inserts, deletes and lookups as any.
        Read.InsertObject(Read.Count() / 2, "inserted", new TFileItemInfo);
        Read.Delete(3);
        Read.SetSortByHash(true);
        Read.SetSorted(true);
        EXPECT_GE(Read.IndexOf("inserted"), 0);
        EXPECT_GE(Read.IndexOf(Expected.Strings(Expected.Count() - 1)), 0);
    }
}

TEST(FileList, ListReadBackInHashOrderIsSavedByteForByte)
{
    // Paths that differ only in digits share hashes: the order inside a run
    // of equal hashes is kept when the list is read back and sorted, so an
    // unchanged list is written as it was read.
    TFileList List;
    List.SetSortByHash(true);
    List.SetSorted(true);
    for (int K = 0; K < 5000; ++K)
        List.AddRec(QStringLiteral("/dl/Site/img%1.jpg").arg((K * 7919) % 5000, 6, 10, QLatin1Char('0')), "u", "",
                    K, K, false);
    const QString Text = List.GetTextStr();
    TFileList Back;
    Back.SetSortByHash(true);
    Back.SetTextStr(Text);
    Back.SetSorted(true);
    EXPECT_EQ(Back.GetTextStr(), Text);
    EXPECT_GE(Back.IndexOf("/dl/Site/img004999.jpg"), 0);
}

TEST(FileList, LineBreaksInsideValuesDoNotShiftRecords)
{
    TFileList list;
    list.AddRec("/p/one\r\n.jpg", "http://e.com/a\nb", "ref\rx", 1, 2, false);
    list.AddRec("/p/two.jpg", "http://e.com/two\t.jpg", "r", 3, 4, false);
    TFileList back;
    back.SetTextStr(list.GetTextStr());
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.Strings(1), "/p/two.jpg");
    EXPECT_EQ(back.GetWidth(1), 3);
    EXPECT_EQ(back.GetRef(1), "r");
}

TEST(FileList, RecordsAreRequiredAndOwned)
{
    TFileList list;
    EXPECT_EQ(ErrorOf([&] { list.Add("x"); }), "TFileList: Object required (0)");
    EXPECT_EQ(ErrorOf([&] { list.InsertObject(0, "x", nullptr); }), "TFileList: Object required (0)");
    EXPECT_EQ(list.Count(), 0);

    list.AddRec("a", "u", "", 10, 20, true);
    int changes = 0;
    list.OnChange = [&](TStrList *) { ++changes; };
    list.SetWidth(0, 10);
    list.SetUrl(0, "u");
    EXPECT_EQ(changes, 0);
    list.SetWidth(0, 0x1FFFF); // 16 bits kept, flags untouched
    EXPECT_EQ(list.GetWidth(0), 0xFFFF);
    EXPECT_TRUE(list.GetIsNew(0));
    list.SetIsNew(0, false);
    EXPECT_EQ(changes, 2);
    // The thumbnail position is not saved with the list: it changes nothing.
    list.SetIsChanged(false);
    list.SetThumbPos(0, 1234567890123);
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(list.IsChanged());
    EXPECT_EQ(list.GetThumbPos(0), 1234567890123);

    // A sorted list ignoring duplicates drops the second record without keeping it.
    TFileList sorted;
    sorted.SetSorted(true);
    sorted.AddRec("/p/a.jpg", "first", "", 1, 1, false);
    EXPECT_EQ(sorted.AddRec("/p/a.jpg", "second", "", 2, 2, false), 0);
    EXPECT_EQ(sorted.Count(), 1);
    EXPECT_EQ(sorted.GetUrl(0), "first");
    // Paths differ by letter case here.
    sorted.AddRec("/p/A.jpg", "third", "", 2, 2, false);
    EXPECT_EQ(sorted.Count(), 2);

    TFileList copy;
    list.SetIsFav(0, true);
    copy.Assign(list);
    ASSERT_EQ(copy.Count(), 1);
    EXPECT_EQ(copy.GetWidth(0), 0xFFFF);
    EXPECT_FALSE(copy.GetIsFav(0));
    EXPECT_EQ(copy.GetThumbPos(0), -1);
    TStrList plain;
    copy.Assign(plain); // from anything else: nothing
    EXPECT_EQ(copy.Count(), 1);
}

TEST(FileList, FolderThenNameOrder)
{
    TFileList list;
    list.SetSorted(true);
    list.AddRec("/p/b/a.jpg", "", "", 0, 0, false);
    list.AddRec("/p/a.jpg", "", "", 0, 0, false);
    list.AddRec("/p/b-c/a.jpg", "", "", 0, 0, false);
    EXPECT_EQ(list.ToStringList(), QStringList({"/p/a.jpg", "/p/b-c/a.jpg", "/p/b/a.jpg"}));
    int index;
    EXPECT_TRUE(list.Find("/p/b/a.jpg", index));
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(list.Find("/P/B/A.JPG", index));
}

TEST(FileList, HashOrderFindsEveryPathInLongRunsOfEqualHashes)
{
    // Names of one folder that differ only in digits share stored hashes in
    // runs of dozens; Find must still tell every path in a run from the others.
    auto name = [](int i) { return QStringLiteral("/dl/Site/img%1.JPG").arg(i, 6, 10, QLatin1Char('0')); };
    const int n = 3000;
    auto check = [&](TFileList &list, const char *how) {
        SCOPED_TRACE(how);
        ASSERT_EQ(list.Count(), n);
        int longestRun = 1;
        for (int i = 1, run = 1; i < list.Count(); ++i) {
            ASSERT_LE(list.GetHash(i - 1), list.GetHash(i));
            run = list.GetHash(i - 1) == list.GetHash(i) ? run + 1 : 1;
            longestRun = std::max(longestRun, run);
        }
        EXPECT_GE(longestRun, 10);
        for (int i = 0; i < n; ++i) {
            const int index = list.IndexOf(name(i));
            ASSERT_GE(index, 0) << i;
            EXPECT_EQ(list.Strings(index), name(i));
        }
        // Absent names of the same runs: not found, the insertion point at
        // the start of their run.
        for (int i = n; i < n + 300; ++i) {
            int index = -1;
            ASSERT_FALSE(list.Find(name(i), index)) << i;
            TFileList one;
            one.AddRec(name(i), "", "", 0, 0, false);
            const int32_t hash = one.GetHash(0);
            EXPECT_TRUE(index == 0 || list.GetHash(index - 1) < hash) << i;
            EXPECT_TRUE(index == list.Count() || list.GetHash(index) >= hash) << i;
        }
    };

    TFileList list;
    list.SetSortByHash(true);
    list.SetSorted(true);
    for (int k = 0; k < n; ++k)
        list.AddRec(name((k * 7919) % n), "u", "", 0, 0, false);
    check(list, "added one by one");
    for (int i = 0; i < n; i += 3) {
        const int index = list.IndexOf(name(i));
        EXPECT_EQ(list.AddRec(name(i), "again", "", 0, 0, false), index);
    }
    check(list, "added again");

    TFileList loaded;
    loaded.SetSortByHash(true);
    loaded.SetTextStr(list.GetTextStr());
    loaded.SetSorted(true);
    check(loaded, "read from its text");

    // Texts given before the list is sorted, then changed in place.
    TFileList renamed;
    renamed.SetSortByHash(true);
    for (int i = 0; i < n; ++i)
        renamed.AddRec(QStringLiteral("/old/%1").arg(i), "", "", 0, 0, false);
    for (int i = 0; i < n; ++i)
        renamed.SetStrings(i, name(i));
    renamed.SetSorted(true);
    check(renamed, "renamed before sorting");

    // The case rule changes the stored hashes and what counts as equal.
    const QString other = name(17).toLower();
    EXPECT_LT(list.IndexOf(other), 0);
    list.SetCaseSensitive(false);
    ASSERT_GE(list.IndexOf(other), 0);
    EXPECT_EQ(list.Strings(list.IndexOf(other)), name(17));
    list.SetCaseSensitive(true);
    EXPECT_LT(list.IndexOf(other), 0);
    check(list, "case rule changed and back");
}

// ---- Multi-column list ----

TEST(MultiStringList, ColumnsMoveTogether)
{
    TMultiStringList list(1);
    EXPECT_EQ(list.Columns(), 2);

    TMultiStringList pw(3);
    pw.Add("zeta.com,bob,111");
    pw.Add("alpha.com,\"ann lee\",222");
    pw.Add("mid.com");
    ASSERT_EQ(pw.Count(), 3);
    EXPECT_EQ(pw.GetItems(1, 1), "ann lee");
    EXPECT_EQ(pw.GetItems(2, 2), "");

    int row;
    ASSERT_TRUE(pw.Find(0, "ALPHA.com", row));
    EXPECT_EQ(pw.GetCommaItem(row), "alpha.com,\"ann lee\",222");
    EXPECT_EQ(pw.GetItems(0, 0), "alpha.com");
    EXPECT_EQ(pw.GetItems(0, 2), "zeta.com");
    EXPECT_EQ(pw.GetItems(2, 2), "111");

    pw.Delete(1);
    EXPECT_EQ(pw.Count(), 2);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(pw.Column(c)->Count(), 2);
    EXPECT_EQ(pw.GetCommaItem(1), "zeta.com,bob,111");

    pw.Insert(0, "first.com,x,1,extra");
    EXPECT_EQ(pw.GetCommaItem(0), "first.com,x,1");
    ASSERT_TRUE(pw.Find(0, "zeta.com", row));
    EXPECT_EQ(pw.GetItems(1, row), "bob");
}

TEST(MultiStringList, FileRoundTripAndLineBreaks)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("Pelmora.wsp");
    TMultiStringList pw(3);
    pw.Add("a.com,\"user one\",12345");
    pw.Add("b.com,u,67890");
    pw.SetItems(1, 1, "bad\r\nname");
    pw.SaveToFile(name);
    EXPECT_EQ(testutil::ReadFileBytes(name),
              QByteArray("a.com,\"user one\",12345\r\nb.com,\"bad  name\",67890\r\n"));

    TMultiStringList back(3);
    back.LoadFromFile(name);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.GetItems(2, 1), "67890");

    ASSERT_TRUE(testutil::WriteFileBytes(name, QByteArray("\xEF\xBB\xBFh\xC3\xA9.com,u,1\r\n")));
    TMultiStringList bom(3);
    bom.LoadFromFile(name);
    EXPECT_EQ(bom.GetItems(0, 0), QString::fromUtf8("h\xC3\xA9.com"));
}
