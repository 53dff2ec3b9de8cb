// The overlap check against the plain definition: the first pair (i, j), i < j, in list order,
// whose ranges share a byte, found by trying every pair.

#include "plan/flash_plan.h"

#include <gtest/gtest.h>
#include <random>

namespace {

// The reference answer as "a/b", or "" when no pair overlaps. The loops visit pairs by i, then by
// j, so the first hit is the pair the check has to report.
std::string first_pair_by_every_pair(const SpanList& spans) {
    for (int i = 0; i < spans.size(); ++i)
        for (int j = i + 1; j < spans.size(); ++j) {
            const ImageSpan& a = spans[i];
            const ImageSpan& b = spans[j];
            // Ends are exclusive, so neighbours don't overlap: for a at 0x10 with 4 bytes and b at
            // 0x14, 0x14 < 0x14 is false. An empty image shares no byte and is ruled out first.
            // Sizes are 64 bits wide, so the sums don't wrap.
            if (a.size != 0 && b.size != 0 && a.address < b.address + b.size &&
                b.address < a.address + a.size)
                return (a.name + QLatin1Char('/') + b.name).toStdString();
        }
    return "";
}

// Brings the thrown message into the same "a/b" form as the reference, with "" for a list that
// passes.
std::string first_pair_reported(const SpanList& spans) {
    try {
        check_spans(spans);
        return "";
    } catch (const PlanError& e) {
        const QString text = QString::fromStdString(e.what());
        // "<a> (<range>) overlaps <b> (<range>); ...": names are plain numbers here.
        const QString a = text.section(QLatin1Char(' '), 0, 0);
        // For "3 (...) overlaps 7 (...); ..." the outer section keeps what follows " overlaps ",
        // and its first word is 7.
        const QString b =
            text.section(QStringLiteral(" overlaps "), 1).section(QLatin1Char(' '), 0, 0);
        return (a + QLatin1Char('/') + b).toStdString();
    }
}

// How many images each round draws, and the limits for their addresses and sizes.
struct OverlapCase {
    const char* name;
    int images;
    quint32 span_of_addresses; // small: overlaps common; large: rare
    quint32 largest_image;
};

void PrintTo(const OverlapCase& c, std::ostream* os) {
    *os << c.name;
}

class FirstOverlap : public testing::TestWithParam<OverlapCase> {};

TEST_P(FirstOverlap, IsThePairTheDefinitionFinds) {
    const OverlapCase& c = GetParam();
    // A fixed seed gives the same lists on every run, so the round number in a failure is enough
    // to find its list again.
    std::mt19937 random(20270103);
    for (int round = 0; round < 300; ++round) {
        SpanList spans;
        for (int i = 0; i < c.images; ++i) {
            const quint32 address = 0x08000000 + random() % c.span_of_addresses;
            // The + 1 makes largest_image itself possible: with 1, as in one_byte_images, sizes
            // are 0 or 1.
            const quint64 size = random() % (c.largest_image + 1); // 0 now and then
            spans.push_back({QString::number(i), address, size});
        }
        ASSERT_EQ(first_pair_reported(spans), first_pair_by_every_pair(spans)) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstOverlap,
                         testing::Values(OverlapCase{"few_crowded", 4, 64, 16},
                                         OverlapCase{"many_crowded", 40, 4096, 64},
                                         OverlapCase{"many_sparse", 60, 1u << 24, 256},
                                         OverlapCase{"one_byte_images", 200, 400, 1}),
                         [](const testing::TestParamInfo<OverlapCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
