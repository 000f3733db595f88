// Delivery state: gap-set text, the advance rule and the stored row.
#include <gtest/gtest.h>

#include "support/sync_fixture.hpp"
#include "sync/delivery.hpp"

#include <vector>

using namespace sync_engine;

namespace {
GapSet gaps(std::initializer_list<std::int64_t> v) { return GapSet(v); }
}  // namespace

// Parsing keeps only tokens that are whole signed decimals within int64, collapses duplicates, and
// formats in ascending order: "3,,+4,-2,x,5 ,99999999999999999999" yields {-2,3,4}, because "5 "
// carries a space and the 20-digit value overflows.
TEST(DeliveryState, ParseAndFormatGapSets) {
    struct Case { const char* text; GapSet parsed; const char* formatted; };
    const Case cases[] = {
        {"", {}, ""},
        {"3,,+4,-2,x,5 ,99999999999999999999", gaps({3, 4, -2}), "-2,3,4"},
        {"12,9,10", gaps({9, 10, 12}), "9,10,12"},
        {",7,7,", gaps({7}), "7"},
        {" 5,+,-,1e3,0x10", {}, ""},
        {"9223372036854775807,-9223372036854775808,9223372036854775808",
         gaps({INT64_MAX, INT64_MIN}), "-9223372036854775808,9223372036854775807"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_gap_set(c.text), c.parsed) << c.text;
        EXPECT_EQ(format_gap_set(c.parsed), c.formatted) << c.text;
    }
}

// An acknowledgement above the watermark joins the gap set, and the watermark climbs through
// consecutive members. Here 6 and 7 wait as gaps, then 5 (watermark + 1) lifts it to 5, 6, 7 and
// empties the set.
TEST(DeliveryState, AdvanceComposesInAnyOrder) {
    // W = 4, acknowledgements 6, 7, 5.
    auto a = advance_delivery_state(4, {}, 6);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->watermark, 4);
    EXPECT_EQ(format_gap_set(a->gap_set), "6");
    auto b = advance_delivery_state(a->watermark, a->gap_set, 7);
    ASSERT_TRUE(b);
    EXPECT_EQ(format_gap_set(b->gap_set), "6,7");
    auto c = advance_delivery_state(b->watermark, b->gap_set, 5);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->watermark, 7);
    EXPECT_TRUE(c->gap_set.empty());

    // An acknowledgement at or below the watermark yields no new state, so the caller has nothing
    // to save.
    EXPECT_FALSE(advance_delivery_state(7, {}, 3));
    EXPECT_FALSE(advance_delivery_state(7, {}, 7));
    // Stored members at or below the watermark stay.
    auto d = advance_delivery_state(5, gaps({-1, 2}), 7);
    ASSERT_TRUE(d);
    EXPECT_EQ(format_gap_set(d->gap_set), "-1,2,7");
    // The largest sequence does not overflow the watermark.
    auto e = advance_delivery_state(INT64_MAX - 1, {}, INT64_MAX);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->watermark, INT64_MAX);
}

TEST(DeliveryState, LoadsAndSavesRows) {
    sync_test::TempDir dir;
    auto conn = sync_test::open_db(dir.path());
    const std::vector<std::uint8_t> local(16, 1), peer(16, 2), origin(16, 3), other(16, 4);

    // With no row stored, reads fall back to watermark 0 and an empty gap set.
    EXPECT_EQ(load_watermark(conn, local, peer, origin), 0);
    EXPECT_TRUE(load_gap_set(conn, local, peer, origin).empty());

    ASSERT_TRUE(save_delivery_state(conn, local, peer, origin, "ORG", 0, gaps({2})));
    EXPECT_EQ(load_watermark(conn, local, peer, origin), 0);
    EXPECT_EQ(load_gap_set(conn, local, peer, origin), gaps({2}));
    // Rows are keyed by local, peer and origin, so another origin still reads nothing.
    EXPECT_EQ(load_watermark(conn, local, peer, other), 0);

    // An existing row keeps its organisation.
    ASSERT_TRUE(save_delivery_state(conn, local, peer, origin, "OTHER", 3, gaps({5})));
    EXPECT_EQ(load_watermark(conn, local, peer, origin), 3);
    // The save replaced the stored gaps {2} with {5} rather than merging them.
    EXPECT_EQ(conn.query_text("SELECT organization_id || '|' || gap_set FROM sync_delivery").value(), "ORG|5");

    // Unreadable values read as nothing recorded.
    ASSERT_TRUE(conn.exec("UPDATE sync_delivery SET watermark = 'abc', gap_set = '3,x,,5'"));
    // A watermark that does not read as a number falls back to 0, while the gap text is parsed as
    // leniently as above.
    EXPECT_EQ(load_watermark(conn, local, peer, origin), 0);
    EXPECT_EQ(load_gap_set(conn, local, peer, origin), gaps({3, 5}));
    // A gap_set stored as a blob rather than text reads as empty.
    ASSERT_TRUE(conn.exec("UPDATE sync_delivery SET gap_set = x'35'"));
    EXPECT_TRUE(load_gap_set(conn, local, peer, origin).empty());
}
