// Host names without their public suffix, against the list built into the program.

#include "PublicSuffixList.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace
{

struct SuffixCase {
    const char *Host;
    const char *Expected;
};

class PublicSuffixTest : public ::testing::TestWithParam<SuffixCase>
{
};

TEST_P(PublicSuffixTest, HostWithoutSuffix)
{
    const SuffixCase &c = GetParam();
    EXPECT_EQ(GetDomainWithoutSuffix(QString::fromUtf8(c.Host)), QString::fromUtf8(c.Expected)) << c.Host;
}

INSTANTIATE_TEST_SUITE_P(Cases, PublicSuffixTest,
                         ::testing::Values(
                             // two-label suffixes and the leading www
                             SuffixCase{"www.shop.co.uk", "shop"}, SuffixCase{"shop.co.uk", "shop"},
                             SuffixCase{"a.b.shop.com", "a.b.shop"}, SuffixCase{"www.example.com", "example"},
                             // a host that is itself a suffix
                             SuffixCase{"co.uk", ""}, SuffixCase{"com", ""}, SuffixCase{"www.co.uk", ""},
                             // letter case: lowered first, so WWW goes as well
                             SuffixCase{"WWW.Shop.CO.UK", "shop"}, SuffixCase{"Www.Example.COM", "example"},
                             // "www" alone is kept; only a first label is dropped
                             SuffixCase{"www", "www"}, SuffixCase{"shop.www.com", "shop.www"},
                             SuffixCase{"www.www.com", "www"},
                             // no known suffix: the whole host
                             SuffixCase{"localhost", "localhost"},
                             SuffixCase{"intranet.local-test", "intranet.local-test"},
                             // wildcard and exception rules are plain text: "*.bd" matches no real host,
                             // so a host under bd comes back whole, and "!www.ck" only matches itself
                             SuffixCase{"shop.com.bd", "shop.com.bd"}, SuffixCase{"*.bd", ""},
                             SuffixCase{"x.city.kawasaki.jp", "x.city.kawasaki"}, SuffixCase{"!www.ck", ""},
                             // private-section suffixes count as well
                             SuffixCase{"mysite.blogspot.com", "mysite"},
                             // empty host and empty labels
                             SuffixCase{"", ""}, SuffixCase{"shop.com.", "shop.com"}));

// The list is loaded once and answers the same from several threads.
TEST(PublicSuffixList, SameAnswersFromThreads)
{
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&wrong] {
            for (int i = 0; i < 200; ++i)
                if (GetDomainWithoutSuffix(QStringLiteral("www.shop.co.uk")) != QLatin1String("shop"))
                    ++wrong;
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
