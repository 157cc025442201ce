// The dry run's layer on its own, over a recording table over the host:
// nothing it is asked to write reaches the host, and what is read through
// it afterwards shows every write as made, or refused as the host refuses
// it.
#include <gtest/gtest.h>

#include <errno.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "platform/platform.h"
#include "tests/demo_builder.h"
#include "tests/recording_platform.h"
#include "tests/test_support.h"

namespace
{

namespace fs = std::filesystem;
typedef file_tree tree;

const std::string S400 = make_demo(10, false, 100, 2);
const std::string S300 = make_demo(10, false, 75, 2);

class DryLayer : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        top_ = make_temp_dir("dry");
        fs::create_directories(top_ + "/save");
        ASSERT_EQ(0, write_demo_file(top_ + "/a$1.cv", S300));
        ASSERT_EQ(0, write_demo_file(top_ + "/save/a.CV", S400));
        before_ = list_tree(top_);
        recording_init(&rec_, &platform_host, top_);
        dry_ = platform_dry_open(&rec_.ops);
        ASSERT_NE(nullptr, dry_);
    }
    void TearDown() override
    {
        platform_dry_close(dry_);
        // Nothing reached the host.
        EXPECT_EQ(std::vector<std::string>(), rec_.writes);
        EXPECT_EQ(before_, list_tree(top_));
        remove_tree(top_);
    }

    std::string path(const std::string& relative) const
    {
        std::string p = relative.empty() ? top_ : top_ + "/" + relative;
        for (char& c : p) {
            if (c == '/')
                c = PLATFORM_SEPARATOR;
        }
        return p;
    }
    // The bytes of the demo at relative as the layer opens it.
    std::string bytes(const std::string& relative) const
    {
        int fd = dry_->open_demo(dry_, path(relative).c_str(), nullptr);
        if (fd < 0)
            return "<none>";
        std::string got;
        char buf[4096];
        for (long n; (n = dry_->file_read(dry_, fd, buf, sizeof buf)) > 0;)
            got.append(buf, (size_t)n);
        dry_->file_close(dry_, fd);
        return got;
    }
    // The names a listing of relative gives through the layer.
    std::set<std::string> listed(const std::string& relative, bool demos_only) const
    {
        std::set<std::string> names;
        platform_search s;
        int result = demos_only ? dry_->search_start(dry_, &s, path(relative).c_str())
                                : dry_->list_start(dry_, &s, path(relative).c_str());
        for (; result == 0;
             result = demos_only ? dry_->search_next(dry_, &s) : dry_->list_next(dry_, &s))
            names.insert(s.name);
        dry_->search_end(dry_, &s);
        EXPECT_EQ(PLATFORM_SEARCH_END, result);
        return names;
    }
    int probe(const std::string& relative) const
    {
        return dry_->probe(dry_, path(relative).c_str());
    }

    std::string top_;
    tree before_;
    recording_platform rec_;
    const platform_operations* dry_ = nullptr;
};

// A take, the swap of the saved demo and the removal of what it replaced,
// as a run's move makes them: each read afterwards sees them made.
TEST_F(DryLayer, WritesAreSeenAsMade)
{
    const platform_operations* d = dry_;
    ASSERT_EQ(0, d->make_dir(d, path(".demosort-taken").c_str()));
    ASSERT_EQ(
        0, d->rename_noreplace(d, path("a$1.cv").c_str(), path(".demosort-taken/a$1.cv").c_str()));
    EXPECT_EQ(PLATFORM_NO_ENTRY, probe("a$1.cv"));
    EXPECT_EQ(PLATFORM_ENTRY_DIRECTORY, probe(".demosort-taken"));
    EXPECT_EQ(S300, bytes(".demosort-taken/a$1.cv"));
    ASSERT_EQ(0, d->make_dir(d, path("save/.demosort-taken").c_str()));
    ASSERT_EQ(0, d->link(d, path(".demosort-taken/a$1.cv").c_str(),
                         path("save/.demosort-taken/a.CV").c_str()));
    ASSERT_EQ(0,
              d->exchange(d, path("save/.demosort-taken/a.CV").c_str(), path("save/a.CV").c_str()));
    EXPECT_EQ(S300, bytes("save/a.CV"));
    EXPECT_EQ(S400, bytes("save/.demosort-taken/a.CV"));
    ASSERT_EQ(0, d->delete_file(d, path("save/.demosort-taken/a.CV").c_str()));
    ASSERT_EQ(0, d->delete_file(d, path(".demosort-taken/a$1.cv").c_str()));
    EXPECT_EQ("<none>", bytes(".demosort-taken/a$1.cv"));
    EXPECT_EQ(S300, bytes("save/a.CV"));
    // The listings show the same: the demo gone from the demos, the
    // private directories empty, save as it now is.
    EXPECT_EQ(std::set<std::string>(), listed("", true));
    EXPECT_EQ(std::set<std::string>({".demosort-taken", "save"}), listed("", false));
    EXPECT_EQ(std::set<std::string>(), listed(".demosort-taken", false));
    EXPECT_EQ(std::set<std::string>({".demosort-taken", "a.CV"}), listed("save", false));
    platform_file_id id;
    EXPECT_EQ(0, d->stat_demo(d, path("save/a.CV").c_str(), &id));
    EXPECT_EQ((long long)S300.size(), id.size);
    EXPECT_EQ(0, d->remove_dir(d, path(".demosort-taken").c_str()));
    EXPECT_EQ(PLATFORM_NO_ENTRY, probe(".demosort-taken"));
}

// What the host refuses, the layer refuses alike, with the host's reason:
// no write lands over something there, a directory above all.
TEST_F(DryLayer, RefusesWhatTheHostRefuses)
{
    const platform_operations* d = dry_;
    fs::create_directories(top_ + "/save/b.CV");
    ASSERT_EQ(0, write_demo_file(top_ + "/b$1.cv", S300));
    before_ = list_tree(top_);
    const struct {
        const char* what;
        std::function<int()> call;
        int error;
    } cases[] = {
        {"onto a file",
         [&] { return d->rename_noreplace(d, path("a$1.cv").c_str(), path("save/a.CV").c_str()); },
         EEXIST},
        {"onto a directory",
         [&] { return d->rename_noreplace(d, path("b$1.cv").c_str(), path("save/b.CV").c_str()); },
         EEXIST},
        {"a second name onto a file",
         [&] { return d->link(d, path("a$1.cv").c_str(), path("b$1.cv").c_str()); }, EEXIST},
        {"what is not there",
         [&] { return d->rename(d, path("c$1.cv").c_str(), path("save/c.CV").c_str()); }, ENOENT},
        {"the delete of what is not there",
         [&] { return d->delete_file(d, path("c$1.cv").c_str()); }, ENOENT},
        {"a directory that is there", [&] { return d->make_dir(d, path("save").c_str()); }, EEXIST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        errno = 0;
        EXPECT_EQ(-1, c.call());
        EXPECT_EQ(c.error, errno);
    }
    // Nothing changed in what the layer shows either.
    EXPECT_EQ(S300, bytes("a$1.cv"));
    EXPECT_EQ(S300, bytes("b$1.cv"));
    EXPECT_EQ(PLATFORM_ENTRY_DIRECTORY, probe("save/b.CV"));
    // A move into the directory is the one that the layer makes.
    ASSERT_EQ(0, d->rename_noreplace(d, path("b$1.cv").c_str(), path("save/b.CV/x.cv").c_str()));
    EXPECT_EQ(S300, bytes("save/b.CV/x.cv"));
    EXPECT_EQ(std::set<std::string>({"x.cv"}), listed("save/b.CV", true));
}

// The locks hold what a run's would, and write no lock file; the layer
// takes a lock over a link or a directory no more than the host does.
TEST_F(DryLayer, LocksWriteNothing)
{
    const platform_operations* d = dry_;
    std::string lock_path = path("save/" PLATFORM_LOCK_NAME);
    intptr_t lock = d->lock_open(d, lock_path.c_str());
    ASSERT_NE(PLATFORM_NO_LOCK, lock);
    EXPECT_EQ(0, d->lock_take(d, lock, 0));
    EXPECT_TRUE(d->lock_is_at(d, lock, lock_path.c_str()));
    d->lock_close(d, lock, lock_path.c_str());
    ASSERT_EQ(0, d->make_dir(d, path("save/" PLATFORM_LOCK_NAME).c_str()));
    errno = 0;
    EXPECT_EQ(PLATFORM_NO_LOCK, d->lock_open(d, lock_path.c_str()));
    EXPECT_EQ(EISDIR, errno);
}

}  // namespace
