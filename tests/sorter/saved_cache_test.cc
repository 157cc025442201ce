#include "sorter/saved_cache.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

ahead_reading measured(uint64_t path, int count)
{
    ahead_reading r;
    memset(&r, 0, sizeof r);
    r.path = path;
    r.reading.result = DEMO_MEASURED;
    r.reading.count = count;
    return r;
}

class SavedCache : public ::testing::Test
{
  protected:
    void SetUp() override { saved_cache_clear(); }
    void TearDown() override { saved_cache_clear(); }
};

// A reading is there until the scan writes its path; a later reading of
// the same path takes its place.
TEST_F(SavedCache, ReadingStaysUntilThePathIsWritten)
{
    EXPECT_EQ(nullptr, saved_cache_get(7));
    EXPECT_EQ(0, saved_cache_use(7, 3));
    ahead_reading first = measured(7, 400), second = measured(7, 300);
    saved_cache_put(&first, 3, 0);
    ASSERT_NE(nullptr, saved_cache_get(7));
    EXPECT_EQ(400, saved_cache_get(7)->reading.count);
    EXPECT_EQ(1, saved_cache_use(7, 9));
    saved_cache_put(&second, 4, 0);
    EXPECT_EQ(300, saved_cache_get(7)->reading.count);
    saved_cache_drop(7);
    EXPECT_EQ(nullptr, saved_cache_get(7));
}

// Paths that share slots take the next of their probes; where all hold
// readings that names the scan has not passed still use, a path goes
// without one and takes no other's place. A reading whose names the scan
// has all passed gives its place, even to a path put by an earlier name.
TEST_F(SavedCache, OnlyReadingsNoNameToComeUsesGiveTheirPlace)
{
    for (uint64_t i = 0; i < SAVED_PROBES; i++) {
        ahead_reading r = measured(5 + i * SAVED_SLOTS, 1);  // all from slot 5 on
        saved_cache_put(&r, 10 + (long)i, 0);
    }
    const uint64_t crowded = 5 + SAVED_PROBES * SAVED_SLOTS;
    ahead_reading r = measured(crowded, 2);
    saved_cache_put(&r, 20, 10);
    EXPECT_EQ(nullptr, saved_cache_get(crowded)) << "names 10 to 17 are still to come";
    for (uint64_t i = 0; i < SAVED_PROBES; i++)
        EXPECT_NE(nullptr, saved_cache_get(5 + i * SAVED_SLOTS)) << i;
    saved_cache_use(5, 30);  // name 30 uses name 10's too
    saved_cache_put(&r, 20, 12);
    EXPECT_NE(nullptr, saved_cache_get(crowded)) << "names 10 and 11 are passed";
    EXPECT_NE(nullptr, saved_cache_get(5)) << "name 30 uses it";
    EXPECT_EQ(nullptr, saved_cache_get(5 + SAVED_SLOTS)) << "the one that gave its place";
    saved_cache_clear();
    EXPECT_EQ(nullptr, saved_cache_get(crowded));
}

// Paths are kept by a hash that is never 0, which stands for none.
TEST(SavedCacheHash, DiffersForNearPathsAndIsNeverZero)
{
    EXPECT_NE(hash_path("demos/save/a.CV"), hash_path("demos/save/b.CV"));
    // One file where case is ignored, as on Windows and its shares.
    EXPECT_EQ(hash_path("demos/save/Lvl01.CV"), hash_path("demos/save/lvl01.cv"));
    EXPECT_EQ(hash_path("x"), hash_path("x"));
    EXPECT_NE(0u, hash_path(""));
}

}  // namespace
