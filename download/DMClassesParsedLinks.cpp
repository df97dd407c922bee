#include "DMClasses.h"
#include "StrList.h"

#include <algorithm>
#include <cstring>

int CompareIgnoringCase(QStringView A, QStringView B)
{
    const qsizetype n = std::min(A.size(), B.size());
    const char16_t *a = A.utf16();
    const char16_t *b = B.utf16();
    // Equal code units stay equal when folded: the common start is skipped.
    qsizetype i = EqualStartInWords(A, B);
    for (; i < n; ++i) {
        char16_t ca = a[i];
        char16_t cb = b[i];
        // From the first other character on, the library decides (from the
        // first half of a pair whose second half comes first here).
        if (ca >= 0x80 || cb >= 0x80) {
            if (i > 0 && QChar::isHighSurrogate(a[i - 1]))
                --i;
            return A.sliced(i).compare(B.sliced(i), Qt::CaseInsensitive);
        }
        if (ca >= 'A' && ca <= 'Z')
            ca = char16_t(ca + 32);
        if (cb >= 'A' && cb <= 'Z')
            cb = char16_t(cb + 32);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

namespace
{
bool TextLess(const TParsedLinks::TEntry &a, const TParsedLinks::TEntry &b)
{
    return CompareIgnoringCase(a.Text, b.Text) < 0;
}
} // namespace

int TParsedLinks::Add(const QString &AStr, int AType)
{
    FLinks.push_back(TEntry{AStr, quintptr(AType) + 16 * quintptr(FLinks.size())});
    if (FMode == plmExtract)
        FSortedCount = FLinks.size();
    return int(FLinks.size()) - 1;
}

// The links added since the last read are sorted on their own and merged in:
// equal texts keep the order they were added in.
const std::vector<TParsedLinks::TEntry> &TParsedLinks::Sorted() const
{
    if (FMode == plmCollect && FSortedCount < FLinks.size()) {
        const auto middle = FLinks.begin() + std::ptrdiff_t(FSortedCount);
        std::stable_sort(middle, FLinks.end(), TextLess);
        std::inplace_merge(FLinks.begin(), middle, FLinks.end(), TextLess);
    }
    FSortedCount = FLinks.size();
    return FLinks;
}

void TParsedLinks::SetMode(TParsedLinksMode AMode)
{
    if (AMode == FMode)
        return;
    FMode = AMode;
    if (AMode == plmExtract)
        std::sort(FLinks.begin(), FLinks.end(),
                  [](const TEntry &a, const TEntry &b) { return (a.Tag >> 4) < (b.Tag >> 4); });
    else
        std::stable_sort(FLinks.begin(), FLinks.end(), TextLess);
    FSortedCount = FLinks.size();
}
