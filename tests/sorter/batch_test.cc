// What a batch hands to helpers: every name of the search in its order, and
// only those saved demos that the scan will not write while helpers read
// them, each once.
#include "sorter/batch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/run_settings.h"
#include "sorter/demo_paths.h"
#include "tests/host_platform.h"

namespace
{

std::vector<std::string> names;
size_t next_name;

// A search of names, from the second on.
int search_of_names(platform_search* search)
{
    if (next_name == names.size())
        return PLATFORM_SEARCH_END;
    snprintf(search->name, sizeof search->name, "%s", names[next_name++].c_str());
    search->exact = 1;
    return 0;
}

uint64_t saved_path_of(const char* name)
{
    char candidate[PLATFORM_PATH_SIZE], save_name[PLATFORM_PATH_SIZE], saved[PLATFORM_PATH_SIZE];
    EXPECT_EQ(0, make_demo_paths(name, candidate, save_name, saved));
    return hash_path(saved);
}

class Batch : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        run_settings_reset();
        run_settings.demo_dir = "demos";
        platform_join_path(run_settings.save_dir, sizeof run_settings.save_dir, "demos", "save");
        saved_cache_clear();
        platform.search_next = search_of_names;
    }
    void TearDown() override
    {
        platform_use_host();
        saved_cache_clear();
    }

    // Fills b with list, the first pending in the search.
    void fill(batch* b, const std::vector<std::string>& list, long first, const batch* flight,
              uint64_t scan_saved)
    {
        names = list;
        next_name = 1;
        platform_search search = {};
        snprintf(search.name, sizeof search.name, "%s", list[0].c_str());
        search.exact = 1;
        bool pending = true;
        batch_fill(b, &search, &pending, first, flight, scan_saved);
        EXPECT_FALSE(pending);
    }
};

TEST_F(Batch, SavedDemosTheScanMayWriteAreNotReadAhead)
{
    static batch flight, b;
    fill(&flight, {"a$1.cv", "b$1.cv"}, 0, nullptr, 0);
    ahead_reading cached = {};
    cached.path = saved_path_of("d$1.cv");
    saved_cache_put(&cached, 0, 0);
    fill(&b, {"a$2.cv", "c$1.cv", "c$2.cv", "d$1.cv", "e$1.cv", "f.cv"}, 2, &flight,
         saved_path_of("e$2.cv"));
    const struct {
        const char* name;
        int read_saved;
        const char* why;
    } want[] = {
        {"a$2.cv", 0, "the batch in flight uses its saved demo"},
        {"c$1.cv", 1, "the first of its level"},
        {"c$2.cv", 0, "an item before reads its saved demo"},
        {"d$1.cv", 0, "the cache holds it"},
        {"e$1.cv", 0, "the scan's own name uses it"},
        {"f.cv", 1, "its own"},
    };
    ASSERT_EQ(6, b.count);
    EXPECT_EQ(2, b.first);
    EXPECT_EQ(PLATFORM_SEARCH_END, b.end);
    for (int i = 0; i < b.count; i++) {
        SCOPED_TRACE(want[i].why);
        EXPECT_EQ(want[i].name, std::string(b.items[i].name));
        EXPECT_EQ(want[i].read_saved, b.items[i].read_saved);
        EXPECT_EQ(saved_path_of(want[i].name), b.items[i].saved_path);
    }
    EXPECT_TRUE(batch_uses(&b, saved_path_of("c$9.cv")));
    EXPECT_FALSE(batch_uses(&b, saved_path_of("b$1.cv")));
}

// Save names that differ only in case are one file where case is ignored
// (Windows, and its shares): their writes are one chain, one after the
// other, never two at once on one saved demo.
TEST_F(Batch, SaveNamesDifferingInCaseAreOneChain)
{
    static batch b;
    fill(&b, {"Lvl01$1.cv", "b$1.cv", "lvl01$2.cv", "LVL01.CV"}, 0, nullptr, 0);
    for (int i = 0; i < b.count; i++)
        b.items[i].writes = 1;
    batch_link_chains(&b);
    ASSERT_EQ(2, b.chains);
    EXPECT_EQ(0, b.chain_first[0]);
    EXPECT_EQ(2, b.items[0].chain_next);
    EXPECT_EQ(3, b.items[2].chain_next);
    EXPECT_EQ(-1, b.items[3].chain_next);
    EXPECT_EQ(1, b.chain_first[1]);
}

// A batch holds BATCH_NAMES names at most; the search goes on after them.
TEST_F(Batch, FullBatchLeavesTheRestToTheNext)
{
    static batch b;
    std::vector<std::string> list;
    for (int i = 0; i < BATCH_NAMES + 5; i++)
        list.push_back("n" + std::to_string(i) + ".cv");
    fill(&b, list, 0, nullptr, 0);
    EXPECT_EQ(BATCH_NAMES, b.count);
    EXPECT_EQ(0, b.end);
    EXPECT_EQ((size_t)BATCH_NAMES, next_name);
    EXPECT_EQ("n63.cv", std::string(b.items[BATCH_NAMES - 1].name));
}

}  // namespace
