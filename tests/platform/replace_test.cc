// The replace must never lose a demo: each step of it fails in turn here,
// on real files, with the cross-volume copy forced through the seam.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>

#include "platform/platform.h"
#include "tests/demo_builder.h"
#include "tests/test_support.h"

namespace
{

// Which step fails, and how many calls of it pass first.
enum step { NONE, RENAME, OPEN_READ, TEMP_CREATE, READ, WRITE, SHORT_WRITE, SYNC, CLOSE, DELETE };
step failing = NONE;
int pass_first = 0;
int calls = 0;
bool other_volume = true;  // the first rename reports another volume

struct host_ops {
    int (*rename)(const char*, const char*);
    int (*open_read)(const char*);
    int (*temp_create)(const char*, int, char*, size_t);
    long (*read)(int, void*, size_t);
    long (*write)(int, const void*, size_t);
    int (*sync)(int);
    int (*close)(int);
    int (*delete_file)(const char*);
} host;

bool fails(step s)
{
    return failing == s && calls++ >= pass_first;
}

int fake_rename(const char* from, const char* to)
{
    if (fails(RENAME))
        return -1;
    if (other_volume) {
        other_volume = false;
        return PLATFORM_OTHER_VOLUME;
    }
    return host.rename(from, to);
}
int fake_open_read(const char* path)
{
    return fails(OPEN_READ) ? -1 : host.open_read(path);
}
int fake_temp_create(const char* dir, int like, char* path, size_t size)
{
    return fails(TEMP_CREATE) ? -1 : host.temp_create(dir, like, path, size);
}
long fake_read(int fd, void* buf, size_t size)
{
    return fails(READ) ? -1 : host.read(fd, buf, size > 1000 ? 1000 : size);
}
long fake_write(int fd, const void* buf, size_t size)
{
    if (failing == SHORT_WRITE)  // half of what was asked, then a full disk
        return calls++ == 0 ? host.write(fd, buf, size / 2) : -1;
    return fails(WRITE) ? -1 : host.write(fd, buf, size);
}
int fake_sync(int fd)
{
    return fails(SYNC) ? -1 : host.sync(fd);
}
int fake_close(int fd)
{
    int result = host.close(fd);
    return fails(CLOSE) ? -1 : result;
}
int fake_delete(const char* path)
{
    return fails(DELETE) ? -1 : host.delete_file(path);
}

// Parts joined with the host's separator, as the program joins them.
std::string host_path(std::initializer_list<std::string> parts)
{
    std::string path;
    for (const std::string& part : parts) {
        char joined[PLATFORM_PATH_SIZE];
        if (path.empty())
            path = part;
        else if (platform_join_path(joined, sizeof joined, path.c_str(), part.c_str()) == 0)
            path = joined;
    }
    return path;
}

class ReplaceTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        platform_use_host();
        host = {platform_rename,     platform_file_open_read, platform_temp_create,
                platform_file_read,  platform_file_write,     platform_file_sync,
                platform_file_close, platform_delete_file};
        platform_rename = fake_rename;
        platform_file_open_read = fake_open_read;
        platform_temp_create = fake_temp_create;
        platform_file_read = fake_read;
        platform_file_write = fake_write;
        platform_file_sync = fake_sync;
        platform_file_close = fake_close;
        platform_delete_file = fake_delete;
        failing = NONE;
        pass_first = 0;
        calls = 0;
        other_volume = true;

        dir_ = make_temp_dir("replace");
        std::filesystem::create_directory(dir_ + "/save");
        from_ = host_path({dir_, "x$1.cv"});
        to_ = host_path({dir_, "save", "x.CV"});
        ASSERT_EQ(0, write_demo_file(from_, candidate_));
        ASSERT_EQ(0, write_demo_file(to_, saved_));
    }
    void TearDown() override
    {
        platform_use_host();
        remove_tree(dir_);
    }

    std::map<std::string, std::string> untouched() const
    {
        return {{"save", "<dir>"}, {"save/x.CV", saved_}, {"x$1.cv", candidate_}};
    }

    std::string dir_, from_, to_;
    const std::string candidate_ = make_demo(10, false, 50000, 2);
    const std::string saved_ = make_demo(10, false, 90000, 2);
};

TEST_F(ReplaceTest, CopiesAcrossVolumesThenRemovesTheSource)
{
    EXPECT_EQ(0, platform_replace_file(from_.c_str(), to_.c_str()));
    const std::map<std::string, std::string> expected = {{"save", "<dir>"},
                                                         {"save/x.CV", candidate_}};
    EXPECT_EQ(expected, list_tree(dir_));
}

TEST_F(ReplaceTest, RenamesInOneStepOnTheSameVolume)
{
    other_volume = false;
    EXPECT_EQ(0, platform_replace_file(from_.c_str(), to_.c_str()));
    const std::map<std::string, std::string> expected = {{"save", "<dir>"},
                                                         {"save/x.CV", candidate_}};
    EXPECT_EQ(expected, list_tree(dir_));
}

TEST_F(ReplaceTest, EveryFailingStepLeavesBothDemos)
{
    const struct {
        const char* what;
        step s;
        int pass;
    } cases[] = {
        {"first rename", RENAME, 0},
        {"opening the source", OPEN_READ, 0},
        {"creating the temporary file", TEMP_CREATE, 0},
        {"first read", READ, 0},
        {"a later read", READ, 3},
        {"first write", WRITE, 0},
        {"a later write", WRITE, 2},
        {"a short write, then a full disk", SHORT_WRITE, 0},
        {"sync", SYNC, 0},
        {"closing the copy", CLOSE, 0},
        {"final rename", RENAME, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        failing = c.s;
        pass_first = c.pass;
        calls = 0;
        other_volume = std::string(c.what) != "first rename";
        EXPECT_EQ(-1, platform_replace_file(from_.c_str(), to_.c_str()));
        EXPECT_EQ(untouched(), list_tree(dir_));
    }
}

TEST_F(ReplaceTest, SourceThatCannotBeRemovedStaysBesideItsCopy)
{
    failing = DELETE;
    EXPECT_EQ(-1, platform_replace_file(from_.c_str(), to_.c_str()));
    const std::map<std::string, std::string> expected = {
        {"save", "<dir>"}, {"save/x.CV", candidate_}, {"x$1.cv", candidate_}};
    EXPECT_EQ(expected, list_tree(dir_));
}

TEST_F(ReplaceTest, DirectoryInTheWayIsLeftAlone)
{
    std::filesystem::remove(to_);
    std::filesystem::create_directory(to_);
    for (bool across : {false, true}) {
        other_volume = across;
        EXPECT_EQ(-1, platform_replace_file(from_.c_str(), to_.c_str()));
        const std::map<std::string, std::string> expected = {
            {"save", "<dir>"}, {"save/x.CV", "<dir>"}, {"x$1.cv", candidate_}};
        EXPECT_EQ(expected, list_tree(dir_));
    }
}

}  // namespace
