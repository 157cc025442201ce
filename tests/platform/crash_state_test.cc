// Crash states of one replace: its durable operations are recorded through
// the platform seam on real files, then every state that a power cut at
// any point may leave is enumerated under a strict model:
//  - a file's data is durable only after a sync of that file;
//  - an entry made, renamed or removed is durable only after a sync of its
//    directory (a rename within one file system is all or nothing);
//  - operations not ordered by such a sync, and operations on different
//    file systems, reach the disk in any order.
// In every state the candidate must be whole under its own name or the
// saved name, the old saved demo whole under the saved name unless the
// candidate is there, and neither name may hold anything else.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/demo_builder.h"
#include "tests/host_platform.h"
#include "tests/test_support.h"

namespace
{

enum op_kind { CREATE, WRITE, SYNC_FILE, RENAME, SYNC_DIR, REMOVE };

struct durable_op {
    op_kind kind;
    std::string dir;       // the directory whose entry it changes, or syncs
    std::string from, to;  // entry names (paths); to for CREATE and RENAME
    int inode = 0;         // the file written, synced, created or renamed
    size_t offset = 0;
    std::string bytes;
};

durable_op make_op(op_kind kind, const std::string& dir, const std::string& from = "",
                   const std::string& to = "", int inode = 0)
{
    durable_op op;
    op.kind = kind;
    op.dir = dir;
    op.from = from;
    op.to = to;
    op.inode = inode;
    return op;
}

// What the stand-ins saw while the real replace ran.
struct recorder {
    std::vector<durable_op> ops;
    std::map<std::string, int> inode_of;  // live entries by path
    std::map<int, int> fd_inode;          // descriptors of the copies
    std::map<int, size_t> fd_offset;
    int next_inode = 3;  // 1 is the candidate, 2 the old saved demo
    bool across = false;
    bool sync_dirs = true;  // false takes the directory sync out
} rec;

platform_operations host;

std::string parent(const std::string& path)
{
    return path.substr(0, path.rfind(PLATFORM_SEPARATOR));
}

int rec_temp_create(const char* dir, int like, char* path, size_t size)
{
    int fd = host.temp_create(dir, like, path, size);
    if (fd >= 0) {
        int inode = rec.next_inode++;
        rec.inode_of[path] = inode;
        rec.fd_inode[fd] = inode;
        rec.fd_offset[fd] = 0;
        rec.ops.push_back(make_op(CREATE, dir, "", path, inode));
    }
    return fd;
}

long rec_write(int fd, const void* buf, size_t size)
{
    long put = host.file_write(fd, buf, size);
    if (put > 0 && rec.fd_inode.count(fd)) {
        durable_op op = make_op(WRITE, "", "", "", rec.fd_inode[fd]);
        op.offset = rec.fd_offset[fd];
        op.bytes.assign((const char*)buf, (size_t)put);
        rec.fd_offset[fd] += (size_t)put;
        rec.ops.push_back(op);
    }
    return put;
}

int rec_sync(int fd)
{
    int result = host.file_sync(fd);
    if (result == 0 && rec.fd_inode.count(fd))
        rec.ops.push_back(make_op(SYNC_FILE, "", "", "", rec.fd_inode[fd]));
    return result;
}

int rec_rename(const char* from, const char* to)
{
    // Across volumes only the copy, made in the save directory, moves.
    if (rec.across && !strstr(from, ".demosort-"))
        return PLATFORM_OTHER_VOLUME;
    int result = host.rename(from, to);
    if (result == 0) {
        int inode = rec.inode_of[from];
        rec.inode_of.erase(from);
        rec.inode_of[to] = inode;
        rec.ops.push_back(make_op(RENAME, parent(to), from, to, inode));
    }
    return result;
}

int rec_sync_dir(const char* dir)
{
    if (!rec.sync_dirs)
        return 0;
    int result = host.sync_dir(dir);
    if (result == 0)
        rec.ops.push_back(make_op(SYNC_DIR, dir));
    return result;
}

int rec_delete(const char* path)
{
    int result = host.delete_file(path);
    if (result == 0) {
        rec.inode_of.erase(path);
        rec.ops.push_back(make_op(REMOVE, parent(path), path));
    }
    return result;
}

// A state on the disk: entries by path, each file's durable bytes.
struct disk {
    std::map<std::string, int> entries;
    std::map<int, std::string> data;
};

// Whether op i is surely on the disk once the first k ops have run.
bool forced(const std::vector<durable_op>& ops, size_t i, size_t k)
{
    for (size_t j = i + 1; j < k; j++) {
        const durable_op& op = ops[i];
        const durable_op& barrier = ops[j];
        if (op.kind == WRITE && barrier.kind == SYNC_FILE && barrier.inode == op.inode)
            return true;
        bool entry = op.kind == CREATE || op.kind == RENAME || op.kind == REMOVE;
        if (entry && barrier.kind == SYNC_DIR &&
            (barrier.dir == op.dir || (op.kind == RENAME && barrier.dir == parent(op.from))))
            return true;
    }
    return false;
}

void apply(disk& d, const durable_op& op)
{
    switch (op.kind) {
    case CREATE:
        d.entries[op.to] = op.inode;
        break;
    case WRITE: {
        std::string& bytes = d.data[op.inode];
        if (bytes.size() < op.offset + op.bytes.size())
            bytes.resize(op.offset + op.bytes.size(), '\0');  // a hole reads as zeros
        bytes.replace(op.offset, op.bytes.size(), op.bytes);
        break;
    }
    case RENAME:
        d.entries.erase(op.from);
        d.entries[op.to] = op.inode;
        break;
    case REMOVE:
        d.entries.erase(op.from);
        break;
    default:
        break;
    }
}

struct tally {
    long states = 0;
    long losing = 0;
};

// Every state that a power cut after any number of the recorded ops may
// leave; counts those that lose or damage a demo.
tally enumerate(const disk& before, const std::string& candidate, const std::string& saved,
                const std::string& c, const std::string& s)
{
    tally t;
    const std::vector<durable_op>& ops = rec.ops;
    for (size_t k = 0; k <= ops.size(); k++) {
        std::vector<size_t> free_ops;
        for (size_t i = 0; i < k; i++) {
            if (ops[i].kind != SYNC_FILE && ops[i].kind != SYNC_DIR && !forced(ops, i, k))
                free_ops.push_back(i);
        }
        EXPECT_LT(free_ops.size(), 20u);
        for (unsigned long mask = 0; mask < (1UL << free_ops.size()); mask++) {
            disk d = before;
            size_t next_free = 0;
            for (size_t i = 0; i < k; i++) {
                bool reaches = true;
                if (next_free < free_ops.size() && free_ops[next_free] == i)
                    reaches = (mask >> next_free++) & 1;
                if (reaches)
                    apply(d, ops[i]);
            }
            auto at = [&d](const std::string& path) -> std::string {
                auto e = d.entries.find(path);
                return e == d.entries.end() ? "<missing>" : d.data[e->second];
            };
            std::string under_candidate = at(candidate), under_saved = at(saved);
            bool ok = under_candidate == c || under_saved == c;
            if (!s.empty() && under_saved != s && under_saved != c)
                ok = false;
            for (const std::string& there : {under_candidate, under_saved}) {
                if (there != "<missing>" && there != c && there != s)
                    ok = false;  // a partial file under a demo's name
            }
            t.states++;
            t.losing += !ok;
        }
    }
    return t;
}

class CrashState : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        platform_use_host();
        host = platform_host;
        platform.temp_create = rec_temp_create;
        platform.file_write = rec_write;
        platform.file_sync = rec_sync;
        platform.rename = rec_rename;
        platform.sync_dir = rec_sync_dir;
        platform.delete_file = rec_delete;
    }
    void TearDown() override { platform_use_host(); }

    // One replace, recorded and enumerated.
    tally replace_once(bool across, bool with_saved, bool sync_dirs)
    {
        rec = recorder();
        rec.across = across;
        rec.sync_dirs = sync_dirs;
        std::string dir = make_temp_dir("crash-state");
        std::filesystem::create_directory(dir + "/save");
        char candidate[PLATFORM_PATH_SIZE], save_dir[PLATFORM_PATH_SIZE], saved[PLATFORM_PATH_SIZE];
        platform_join_path(candidate, sizeof candidate, dir.c_str(), "x$1.cv");
        platform_join_path(save_dir, sizeof save_dir, dir.c_str(), "save");
        platform_join_path(saved, sizeof saved, save_dir, "x.CV");
        // Large enough for several writes of the copy.
        const std::string c = make_demo(10, false, 3000000, 2);
        const std::string s = with_saved ? make_demo(10, false, 4000000, 2) : "";
        EXPECT_EQ(0, write_demo_file(candidate, c));
        disk before;
        before.entries[candidate] = 1;
        before.data[1] = c;
        if (with_saved) {
            EXPECT_EQ(0, write_demo_file(saved, s));
            before.entries[saved] = 2;
            before.data[2] = s;
        }
        rec.inode_of = before.entries;
        EXPECT_EQ(0, platform_replace_file(candidate, saved));
        EXPECT_EQ(c, read_file(saved));
        tally t = enumerate(before, candidate, saved, c, s);
        remove_tree(dir);
        return t;
    }
};

TEST_F(CrashState, NoPowerCutLosesADemo)
{
    long states = 0, losing = 0;
    for (bool across : {false, true}) {
        for (bool with_saved : {true, false}) {
            SCOPED_TRACE(std::string(across ? "across volumes" : "one volume") +
                         (with_saved ? ", replacing" : ", new save name"));
            tally t = replace_once(across, with_saved, true);
            EXPECT_EQ(0, t.losing);
            states += t.states;
            losing += t.losing;
        }
    }
    std::cout << "crash states checked: " << states << ", losing: " << losing << "\n";
}

TEST_F(CrashState, FindsTheLossWithoutTheDirectorySync)
{
    long states = 0, losing = 0;
    for (bool with_saved : {true, false}) {
        tally t = replace_once(true, with_saved, false);
        EXPECT_GT(t.losing, 0) << (with_saved ? "replacing" : "new save name");
        states += t.states;
        losing += t.losing;
    }
    std::cout << "without the directory sync: " << losing << " losing of " << states
              << " crash states\n";
}

}  // namespace
