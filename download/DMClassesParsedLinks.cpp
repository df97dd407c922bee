#include "DMClasses.h"

#include <algorithm>

namespace
{
bool TextLess(const TParsedLinks::TEntry &a, const TParsedLinks::TEntry &b)
{
    return QString::compare(a.Text, b.Text, Qt::CaseInsensitive) < 0;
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
