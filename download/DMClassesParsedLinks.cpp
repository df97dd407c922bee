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
    TEntry entry{AStr, quintptr(AType) + 16 * quintptr(FLinks.size())};
    if (FMode == plmExtract) {
        FLinks.push_back(std::move(entry));
        return int(FLinks.size()) - 1;
    }
    const auto at = std::upper_bound(FLinks.begin(), FLinks.end(), entry, TextLess);
    return int(FLinks.insert(at, std::move(entry)) - FLinks.begin());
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
}
