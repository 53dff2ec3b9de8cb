// Gathering a file's pieces against the plain definition: a piece is refused when it shares a
// byte with an accepted one, naming the accepted piece that starts last among those it meets;
// the runs are the accepted bytes, joined where they touch.

#include "firmware/memory_runs.h"

#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <random>
#include <vector>

namespace {

struct Piece {
    quint64 address;
    QByteArray bytes;
    int origin;
};

std::optional<int> overlap_by_definition(const std::vector<Piece>& accepted, const Piece& p) {
    const Piece* found = nullptr;
    for (const Piece& a : accepted) {
        const bool shares = a.address < p.address + static_cast<quint64>(p.bytes.size()) &&
                            p.address < a.address + static_cast<quint64>(a.bytes.size());
        if (shares && (!found || a.address > found->address))
            found = &a;
    }
    return found ? std::optional<int>(found->origin) : std::nullopt;
}

struct RunsCase {
    const char* name;
    int pieces;
    quint64 spread; // addresses from 0 to spread
    int longest;    // bytes of the longest piece
    bool in_order;  // each piece where the last one ended, now and then skipping ahead
};

void PrintTo(const RunsCase& c, std::ostream* os) {
    *os << c.name;
}

class GatheredPieces : public testing::TestWithParam<RunsCase> {};

TEST_P(GatheredPieces, AreRefusedAndJoinedAsTheDefinitionSays) {
    const RunsCase& c = GetParam();
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
        MemoryRuns runs;
        std::vector<Piece> accepted;
        std::map<quint64, char> bytes; // every accepted byte by address
        quint64 next = 0;
        for (int i = 0; i < c.pieces; ++i) {
            Piece p;
            p.address =
                c.in_order ? next + (random() % 8 == 0 ? random() % 16 : 0) : random() % c.spread;
            p.bytes = QByteArray(1 + static_cast<int>(random() % c.longest), '\0');
            for (char& b : p.bytes)
                b = static_cast<char>(random());
            p.origin = i + 1;
            const std::optional<int> want = overlap_by_definition(accepted, p);
            ASSERT_EQ(runs.add(p.address, p.bytes, p.origin), want) << "piece " << i;
            if (!want) {
                accepted.push_back(p);
                for (int k = 0; k < p.bytes.size(); ++k)
                    bytes[p.address + static_cast<quint64>(k)] = p.bytes[k];
                next = p.address + static_cast<quint64>(p.bytes.size());
            }
        }
        FlashPlan want;
        for (const auto& [address, byte] : bytes) {
            if (want.isEmpty() || address != want.back().address + want.back().data.size())
                want.push_back({QString(), static_cast<quint32>(address), QByteArray()});
            want.back().data += byte;
        }
        const FlashPlan got = runs.runs(QStringLiteral("f"));
        ASSERT_EQ(got.size(), want.size());
        for (int r = 0; r < got.size(); ++r) {
            EXPECT_EQ(got[r].address, want[r].address);
            EXPECT_TRUE(got[r].data == want[r].data) << "run " << r;
        }
        EXPECT_EQ(runs.size(), static_cast<quint64>(bytes.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GatheredPieces,
                         testing::Values(RunsCase{"crowded_any_order", 60, 256, 16, false},
                                         RunsCase{"sparse_any_order", 200, 1u << 20, 64, false},
                                         RunsCase{"in_address_order_with_gaps", 300, 0, 32, true},
                                         RunsCase{"single_bytes", 300, 600, 1, false}),
                         [](const testing::TestParamInfo<RunsCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
