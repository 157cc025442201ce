// The write of one name on its own, over a recording table: each row
// plans a name, has write_name carry it out, and asserts on the plan it
// ends with, its errors, every write it asked the host for, and the files
// left.
#include "sorter/write.h"

#include <gtest/gtest.h>

#include <errno.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sorter/plan.h"
#include "sorter/read.h"
#include "tests/demo_builder.h"
#include "tests/fault_platform.h"
#include "tests/recording_platform.h"
#include "tests/test_support.h"

namespace
{

namespace fs = std::filesystem;
typedef file_tree tree;

const std::string S300 = make_demo(10, false, 75, 2);   // 0:08.57
const std::string S400 = make_demo(10, false, 100, 2);  // 0:11.42
const std::string U500 = make_demo(10, false, 125, 1);  // unsigned

const long long HOUR_NS = 3600LL * 1000000000;

// A run over the recording table rec, of the demo directory top, as the
// scan makes one ready for its writes.
struct one_run {
    run_state* run;
    run_settings_record settings;
    report_out out;
};

void open_run(one_run* o, recording_platform* rec, const std::string& top, const plan_rules& rules)
{
    run_settings_reset(&o->settings);
    o->settings.demo_dir = rec->top.c_str();
    o->settings.no_copy = rules.no_copy;
    o->settings.delete_unsaved = rules.delete_unsaved;
    o->out = {&rec->ops, 0};
    o->run = static_cast<run_state*>(calloc(1, sizeof(run_state)));
    ASSERT_NE(nullptr, o->run);
    run_state* run = o->run;
    run->host = &rec->ops;
    run->settings = &o->settings;
    run->rules = rules;
    run->out = &o->out;
    ASSERT_EQ(
        0, platform_join_path(run->host, run->save_dir, sizeof run->save_dir, top.c_str(), "save"));
    saved_links_clear(&run->links, LINK_LIMIT);
}

void close_run(one_run* o)
{
    saved_links_clear(&o->run->links, LINK_LIMIT);
    free(o->run);
}

// The paths of the name a$1.cv, read and planned as the scan would.
struct named {
    char candidate[PLATFORM_PATH_SIZE], saved[PLATFORM_PATH_SIZE];
    name_record r;
};

void plan(named* n, run_state* run)
{
    const platform_operations* host = run->host;
    memset(&n->r, 0, sizeof n->r);
    strcpy(n->r.name, "a$1.cv");
    n->r.exact = 1;
    ASSERT_EQ(0, platform_join_path(host, n->candidate, sizeof n->candidate,
                                    run->settings->demo_dir, "a$1.cv"));
    ASSERT_EQ(0, platform_join_path(host, n->saved, sizeof n->saved, run->save_dir, "a.CV"));
    n->r.candidate = n->candidate;
    n->r.save_name = "a.CV";
    n->r.saved = n->saved;
    n->r.saved_key = host->path_key(host, n->saved);
    static unsigned char block[DEMO_BLOCK_SIZE];
    read_candidate(host, &n->r, block);
    read_saved(host, &n->r, nullptr, block);
    n->r.plan = plan_name(host, &n->r, host->clock_ns(host), &run->rules, &run->links);
}

// What each row sets up beyond its files.
enum setup {
    PLAIN,
    SAVED_CHANGES,     // another program rewrites the saved demo before each swap
    SAVED_WAITS,       // the saved demo waits in save's private directory
    BLOCKED,           // a private directory is none of the run's own
    NO_SAVE,           // save could not be made
    CANDIDATE_A_LINK,  // the host refuses to take the candidate: a link it would follow
    SAVED_A_LINK,      // and the saved demo, where no swap can be made
    PLACE_FAILS,       // the move into save fails
};

TEST(WriteName, EachWayAWriteEnds)
{
    {
        std::string probe = make_temp_dir("write-name");
        bool swaps = fault_host_swaps(probe) && fault_host_links(probe);
        remove_tree(probe);
        if (!swaps)
            GTEST_SKIP() << "the rows follow a host that swaps two names and links a second one "
                            "(Win32 does neither: its writes are the end-to-end tests')";
    }
    const plan_rules none = {0, 0}, del = {0, 1};
    const struct {
        const char* what;
        tree files;
        plan_rules rules;
        setup how;
        int plan;  // as write_name leaves it
        int error;
        std::vector<std::string> writes;
        tree after;
    } cases[] = {
        {"a move to a new save name",
         {{"a$1.cv", S400}, {"save", "<dir>"}},
         none,
         PLAIN,
         PLAN_MOVE,
         0,
         {// The take tries first, and makes the private directory it needs.
          "rename without replacing DIR/a$1.cv DIR/.demosort-taken/a$1.cv",
          "make DIR/.demosort-taken",
          "rename without replacing DIR/a$1.cv DIR/.demosort-taken/a$1.cv",
          "rename without replacing DIR/.demosort-taken/a$1.cv DIR/save/a.CV"},
         {{".demosort-taken", "<dir>"}, {"save", "<dir>"}, {"save/a.CV", S400}}},
        {"a move over a slower saved demo, swapped and checked",
         {{"a$1.cv", S300}, {"save/a.CV", S400}},
         none,
         PLAIN,
         PLAN_MOVE,
         0,
         {// The take tries first, and makes the private directory it needs.
          "rename without replacing DIR/a$1.cv DIR/.demosort-taken/a$1.cv",
          "make DIR/.demosort-taken",
          "rename without replacing DIR/a$1.cv DIR/.demosort-taken/a$1.cv",
          "link DIR/.demosort-taken/a$1.cv DIR/save/.demosort-taken/a.CV",
          "make DIR/save/.demosort-taken",
          "link DIR/.demosort-taken/a$1.cv DIR/save/.demosort-taken/a.CV",
          "exchange DIR/save/.demosort-taken/a.CV DIR/save/a.CV",
          "delete DIR/save/.demosort-taken/a.CV", "delete DIR/.demosort-taken/a$1.cv"},
         {{".demosort-taken", "<dir>"},
          {"save", "<dir>"},
          {"save/.demosort-taken", "<dir>"},
          {"save/a.CV", S300}}},
        {"a delete",
         {{"a$1.cv", U500}, {"save", "<dir>"}},
         del,
         PLAIN,
         PLAN_DELETE,
         0,
         {// The take tries first, and makes the private directory it needs.
          "rename without replacing DIR/a$1.cv DIR/.demosort-taken/a$1.cv",
          "make DIR/.demosort-taken",
          "rename without replacing DIR/a$1.cv DIR/.demosort-taken/a$1.cv",
          "delete DIR/.demosort-taken/a$1.cv"},
         {{".demosort-taken", "<dir>"}, {"save", "<dir>"}}},
        {"the saved demo changes each time",
         {{"a$1.cv", S300}, {"save/a.CV", S400}},
         none,
         SAVED_CHANGES,
         PLAN_STAY_SAVED_CHANGING,
         0,
         {// The take tries first, and makes the private directory it needs.
          "rename without replacing DIR/a$1.cv DIR/.demosort-taken/a$1.cv",
          "make DIR/.demosort-taken",
          "rename without replacing DIR/a$1.cv DIR/.demosort-taken/a$1.cv",
          "link DIR/.demosort-taken/a$1.cv DIR/save/.demosort-taken/a.CV",
          "make DIR/save/.demosort-taken",
          "link DIR/.demosort-taken/a$1.cv DIR/save/.demosort-taken/a.CV",
          "exchange DIR/save/.demosort-taken/a.CV DIR/save/a.CV",
          "exchange DIR/save/.demosort-taken/a.CV DIR/save/a.CV",
          "delete DIR/save/.demosort-taken/a.CV",
          "link DIR/.demosort-taken/a$1.cv DIR/save/.demosort-taken/a.CV",
          "exchange DIR/save/.demosort-taken/a.CV DIR/save/a.CV",
          "exchange DIR/save/.demosort-taken/a.CV DIR/save/a.CV",
          "delete DIR/save/.demosort-taken/a.CV",
          "link DIR/.demosort-taken/a$1.cv DIR/save/.demosort-taken/a.CV",
          "exchange DIR/save/.demosort-taken/a.CV DIR/save/a.CV",
          "exchange DIR/save/.demosort-taken/a.CV DIR/save/a.CV",
          "delete DIR/save/.demosort-taken/a.CV",
          "rename without replacing DIR/.demosort-taken/a$1.cv DIR/a$1.cv"},
         {{".demosort-taken", "<dir>"},
          {"a$1.cv", S300},
          {"save", "<dir>"},
          {"save/.demosort-taken", "<dir>"},
          {"save/a.CV", "<changed>"}}},
        {"the saved demo waits to be put back",
         {{"a$1.cv", S300}, {"save/a.CV", S400}},
         none,
         SAVED_WAITS,
         PLAN_STAY_SAVED_WAITING,
         0,
         {},
         {{"a$1.cv", S300}, {"save", "<dir>"}, {"save/a.CV", S400}}},
        {"a private directory is none of the run's",
         {{"a$1.cv", S300}, {"save/a.CV", S400}},
         none,
         BLOCKED,
         PLAN_MOVE,
         ELOOP,
         {},
         {{"a$1.cv", S300}, {"save", "<dir>"}, {"save/a.CV", S400}}},
        {"save could not be made",
         {{"a$1.cv", S300}},
         none,
         NO_SAVE,
         PLAN_MOVE,
         ENOTDIR,
         {},
         {{"a$1.cv", S300}}},
        {"the candidate is a link the host would follow",
         {{"a$1.cv", S300}, {"save", "<dir>"}},
         none,
         CANDIDATE_A_LINK,
         PLAN_STAY_A_LINK,
         0,
         {"rename without replacing DIR/a$1.cv DIR/.demosort-taken/a$1.cv"},
         {{"a$1.cv", S300}, {"save", "<dir>"}}},
        {"the saved demo is a link the host would follow",
         {{"a$1.cv", S300}, {"save/a.CV", S400}},
         none,
         SAVED_A_LINK,
         PLAN_STAY_SAVED_A_LINK,
         0,
         {"rename without replacing DIR/a$1.cv DIR/.demosort-taken/a$1.cv",
          "make DIR/.demosort-taken",
          "rename without replacing DIR/a$1.cv DIR/.demosort-taken/a$1.cv",
          // No swap without the second name: the saved demo is taken aside.
          "link DIR/.demosort-taken/a$1.cv DIR/save/.demosort-taken/a.CV",
          "rename without replacing DIR/save/a.CV DIR/save/.demosort-taken/a.CV",
          "rename without replacing DIR/.demosort-taken/a$1.cv DIR/a$1.cv"},
         {{".demosort-taken", "<dir>"}, {"a$1.cv", S300}, {"save", "<dir>"}, {"save/a.CV", S400}}},
        {"the move into save fails, and the candidate goes back",
         {{"a$1.cv", S400}, {"save", "<dir>"}},
         none,
         PLACE_FAILS,
         PLAN_MOVE,
         EIO,
         {// The take tries first, and makes the private directory it needs.
          "rename without replacing DIR/a$1.cv DIR/.demosort-taken/a$1.cv",
          "make DIR/.demosort-taken",
          "rename without replacing DIR/a$1.cv DIR/.demosort-taken/a$1.cv",
          "rename without replacing DIR/.demosort-taken/a$1.cv DIR/save/a.CV",
          "rename without replacing DIR/.demosort-taken/a$1.cv DIR/a$1.cv"},
         {{".demosort-taken", "<dir>"}, {"a$1.cv", S400}, {"save", "<dir>"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string top = make_temp_dir("write-name");
        for (const auto& file : c.files) {
            fs::create_directories(fs::path(top + "/" + file.first).parent_path());
            if (file.second == "<dir>")
                fs::create_directory(top + "/" + file.first);
            else
                ASSERT_EQ(0, write_demo_file(top + "/" + file.first, file.second));
        }
        recording_platform rec;
        recording_init(&rec, &platform_host, top);
        rec.clock_shift_ns = HOUR_NS;  // every file long unchanged
        one_run o;
        open_run(&o, &rec, top, c.rules);
        named n;
        plan(&n, o.run);
        ASSERT_TRUE(plan_writes(n.r.plan)) << n.r.plan;
        int rewrites = 0, links = 0;
        const std::string saved = top + "/save/a.CV";
        rec.before = [&](const std::string& write) {
            if (c.how == SAVED_CHANGES && write.rfind("exchange", 0) == 0 && rewrites % 2 == 0)
                write_demo_file(saved, make_demo(10, false, 200 + rewrites, 2));
            rewrites += write.rfind("exchange", 0) == 0;
            if (c.how == CANDIDATE_A_LINK &&
                write.find(" DIR/a$1.cv DIR/.demosort-taken") != std::string::npos)
                return ELOOP;
            // No swap: the link that makes its second name is refused.
            if (c.how == SAVED_A_LINK && write.rfind("link", 0) == 0 && links++ == 0)
                return ENOTSUP;
            if (c.how == SAVED_A_LINK &&
                write.find(" DIR/save/a.CV DIR/save/.demosort-taken") != std::string::npos)
                return ELOOP;
            if (c.how == PLACE_FAILS && write.find(" DIR/save/a.CV") != std::string::npos)
                return EIO;
            return 0;
        };
        if (c.how == SAVED_WAITS)
            o.run->waiting[o.run->waiting_count++] = n.r.saved_key;
        if (c.how == BLOCKED)
            o.run->blocked = ELOOP;
        if (c.how == NO_SAVE)
            o.run->no_save = ENOTDIR;
        static unsigned char block[DEMO_BLOCK_SIZE];
        write_name(&n.r, o.run, 0, block);
        EXPECT_EQ(c.plan, n.r.plan);
        EXPECT_EQ(c.error, n.r.error);
        EXPECT_EQ(c.how == NO_SAVE ? UNMADE_SAVE : 0, n.r.unmade);
        EXPECT_EQ(0, n.r.put_back);
        EXPECT_EQ(c.writes, rec.writes);
        tree after = list_tree(top);
        if (c.how == SAVED_CHANGES && after.count("save/a.CV"))
            after["save/a.CV"] = "<changed>";
        EXPECT_EQ(c.after, after);
        close_run(&o);
        remove_tree(top);
    }
}

}  // namespace
