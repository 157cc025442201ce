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
    EXPECT_EQ(nullptr, saved_find(7));
    ASSERT_EQ(1, saved_claim(7));
    ASSERT_NE(nullptr, saved_find(7));
    EXPECT_EQ(1, saved_find(7)->busy);
    EXPECT_EQ(0, saved_claim(7)) << "a claim under way";
    saved_offer(7, &second, &proof_);
    EXPECT_EQ(1, saved_find(7)->busy) << "the scan's reading does not end a helper's claim";
    saved_fill(7, &first, &proof_);
    EXPECT_EQ(0, saved_find(7)->busy);
    EXPECT_EQ(400, saved_find(7)->reading.count);
    EXPECT_EQ(0, saved_claim(7)) << "a reading is there";
    saved_offer(7, &second, &proof_);
    EXPECT_EQ(300, saved_find(7)->reading.count) << "the scan's later reading takes its place";
    saved_drop(7);
    EXPECT_EQ(nullptr, saved_find(7));
    EXPECT_EQ(1, saved_claim(7)) << "read anew after the write";
}

// Paths that share slots take the next of their probes; where all are
// taken, a path only goes unread, and never takes another's place.
TEST_F(SavedReadings, FullProbesRefuseAClaim)
{
    demo_reading r = measured(1);
    for (uint64_t i = 0; i < SAVED_PROBES; i++) {
        uint64_t path = 5 + i * SAVED_SLOTS;  // all from slot 5 on
        ASSERT_EQ(1, saved_claim(path)) << i;
        saved_fill(path, &r, &proof_);
    }
    uint64_t crowded = 5 + SAVED_PROBES * SAVED_SLOTS;
    EXPECT_EQ(0, saved_claim(crowded));
    saved_offer(crowded, &r, &proof_);
    EXPECT_EQ(nullptr, saved_find(crowded));
    for (uint64_t i = 0; i < SAVED_PROBES; i++)
        EXPECT_NE(nullptr, saved_find(5 + i * SAVED_SLOTS)) << i;
    saved_drop(5 + SAVED_SLOTS);
    EXPECT_EQ(1, saved_claim(crowded)) << "a dropped path leaves room";
    saved_clear();
    EXPECT_EQ(nullptr, saved_find(5));
}

}  // namespace
