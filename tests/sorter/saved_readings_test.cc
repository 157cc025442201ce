#include "sorter/saved_readings.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

demo_reading measured(int count)
{
    demo_reading r;
    memset(&r, 0, sizeof r);
    r.result = DEMO_MEASURED;
    r.count = count;
    return r;
}

class SavedReadings : public ::testing::Test
{
  protected:
    void SetUp() override { saved_clear(); }
    void TearDown() override { saved_clear(); }
    reading_proof proof_ = {};
};

// A path is read once: claimed, then filled, then found; no second claim
// while its reading is there, until the scan writes the path.
TEST_F(SavedReadings, OneClaimUntilTheScanWritesThePath)
{
    demo_reading first = measured(400), second = measured(300);
    EXPECT_EQ(nullptr, saved_find(7, 0));
    ASSERT_EQ(1, saved_claim(7, 0, 0));
    ASSERT_NE(nullptr, saved_find(7, 0));
    EXPECT_EQ(1, saved_find(7, 0)->busy);
    EXPECT_EQ(0, saved_claim(7, 1, 0)) << "a claim under way";
    saved_offer(7, &second, &proof_);
    EXPECT_EQ(1, saved_find(7, 1)->busy) << "the scan's reading does not end a helper's claim";
    saved_fill(7, &first, &proof_);
    EXPECT_EQ(0, saved_find(7, 1)->busy);
    EXPECT_EQ(400, saved_find(7, 1)->reading.count);
    EXPECT_EQ(0, saved_claim(7, 2, 0)) << "a reading is there";
    saved_offer(7, &second, &proof_);
    EXPECT_EQ(300, saved_find(7, 2)->reading.count) << "the scan's later reading takes its place";
    saved_drop(7);
    EXPECT_EQ(nullptr, saved_find(7, 2));
    EXPECT_EQ(1, saved_claim(7, 2, 0)) << "read anew after the write";
}

// Paths that share slots take the next of their probes; where all are
// taken by readings still in use, a path only goes unread, and never takes
// another's place. A reading that only names the scan has gone past use
// gives its place; one in use, even the oldest, or one under way, never.
TEST_F(SavedReadings, OnlyReadingsNoNameUsesGiveTheirPlace)
{
    demo_reading r = measured(1);
    for (uint64_t i = 0; i < SAVED_PROBES; i++) {
        uint64_t path = 5 + i * SAVED_SLOTS;  // all from slot 5 on
        ASSERT_EQ(1, saved_claim(path, 10 + (long)i, 0)) << i;
        if (i != 0)
            saved_fill(path, &r, &proof_);  // the first stays under way
    }
    uint64_t crowded = 5 + SAVED_PROBES * SAVED_SLOTS;
    EXPECT_EQ(0, saved_claim(crowded, 20, 11)) << "name 10's is under way, the rest in use";
    saved_offer(crowded, &r, &proof_);
    EXPECT_EQ(nullptr, saved_find(crowded, 20));
    for (uint64_t i = 0; i < SAVED_PROBES; i++)
        EXPECT_NE(nullptr, saved_find(5 + i * SAVED_SLOTS, 0)) << i;
    saved_find(5 + 2 * SAVED_SLOTS, 30);  // name 30 uses name 12's too
    EXPECT_EQ(1, saved_claim(crowded, 20, 13)) << "names 10 to 12 are passed";
    EXPECT_NE(nullptr, saved_find(5, 0)) << "under way";
    EXPECT_NE(nullptr, saved_find(5 + 2 * SAVED_SLOTS, 0)) << "name 30 uses it";
    EXPECT_EQ(nullptr, saved_find(5 + SAVED_SLOTS, 0)) << "the one that gave its place";
    saved_drop(5 + 3 * SAVED_SLOTS);
    EXPECT_EQ(1, saved_claim(5 + SAVED_SLOTS, 21, 0)) << "a dropped path leaves room";
    saved_clear();
    EXPECT_EQ(nullptr, saved_find(5, 0));
}

}  // namespace
