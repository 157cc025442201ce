// Crash states of one move into save: a real run's durable operations are
// recorded through the platform seam on real files, then every state that
// a power cut at any point may leave is enumerated under this model:
//  - a file's data is durable only after a sync of that file;
//  - the entries of one file system (made, linked, renamed, swapped,
//    removed) reach its disk in the order they were made, as its journal
//    keeps them, and an entry op is surely there once its directory, or a
//    later op's, has been synced;
//  - the two file systems of a move across volumes reach their disks in
//    no order between them.
// In every state the candidate must be whole under its own name, its
// private path or the saved name; the old saved demo whole under the saved
// name or its private path unless the candidate is in save; and none of
// those names may hold anything else.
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
#include "tests/sorter/scan_in_process.h"
#include "tests/test_support.h"

namespace
{

enum op_kind { CREATE, WRITE, SYNC_FILE, RENAME, LINK, EXCHANGE, SYNC_DIR, REMOVE };

struct durable_op {
    op_kind kind;
    int volume = 0;        // 1: save's, when it lies on another volume
    std::string dir;       // the directory synced
    std::string from, to;  // entry paths: from for all but CREATE, to for CREATE, RENAME, LINK
    int inode = 0;         // the file written, synced or created
    size_t offset = 0;
    std::string bytes;
};

// What the stand-ins saw while the real run ran.
struct recorder {
    std::vector<durable_op> ops;
    std::map<std::string, int> inode_of;  // live entries by path
    std::map<int, int> fd_inode;          // descriptors of the copies
    std::map<int, size_t> fd_offset;
    int next_inode = 3;  // 1 is the candidate, 2 the old saved demo
    bool across = false;
    bool without_flags = false;
    bool sync_dirs = true;  // false takes the directory sync out
} rec;

// Save and what is in it lie on volume 1 when the move goes across.
int volume_of(const std::string& path)
{
    const std::string part = std::string(1, PLATFORM_SEPARATOR) + "save";
    size_t at = path.find(part);
    bool in_save = at != std::string::npos && (at + part.size() == path.size() ||
                                               path[at + part.size()] == PLATFORM_SEPARATOR);
    return rec.across && in_save ? 1 : 0;
}

bool crosses(const char* a, const char* b)
{
    if (volume_of(a) == volume_of(b))
        return false;
    errno = EXDEV;
    return true;
}

void record(op_kind kind, const std::string& from, const std::string& to = "", int inode = 0)
{
    durable_op op;
    op.kind = kind;
    op.from = from;
    op.to = to;
    op.inode = inode;
    op.volume = volume_of(from.empty() ? to : from);
    rec.ops.push_back(op);
}

int rec_temp_create(const platform_operations*, const char* dir, int like, char* path, size_t size)
{
    int fd = platform_host.temp_create(&platform_host, dir, like, path, size);
    if (fd >= 0) {
        int inode = rec.next_inode++;
        rec.inode_of[path] = inode;
        rec.fd_inode[fd] = inode;
        rec.fd_offset[fd] = 0;
        record(CREATE, "", path, inode);
    }
    return fd;
}

long rec_write(const platform_operations*, int fd, const void* buf, size_t size)
{
    long put = platform_host.file_write(&platform_host, fd, buf, size);
    if (put > 0 && rec.fd_inode.count(fd)) {
        durable_op op;
        op.kind = WRITE;
        op.inode = rec.fd_inode[fd];
        op.offset = rec.fd_offset[fd];
        op.bytes.assign((const char*)buf, (size_t)put);
        rec.fd_offset[fd] += (size_t)put;
        rec.ops.push_back(op);
    }
    return put;
}

int rec_sync(const platform_operations*, int fd)
{
    int result = platform_host.file_sync(&platform_host, fd);
    if (result == 0 && rec.fd_inode.count(fd)) {
        durable_op op;
        op.kind = SYNC_FILE;
        op.inode = rec.fd_inode[fd];
        rec.ops.push_back(op);
    }
    return result;
}

void moved(const char* from, const char* to, op_kind kind)
{
    if (!rec.inode_of.count(from))
        return;  // not a demo's: the lock file, a directory
    int inode = rec.inode_of[from];
    if (kind == EXCHANGE) {
        std::swap(rec.inode_of[from], rec.inode_of[to]);
    } else {
        if (kind == RENAME)
            rec.inode_of.erase(from);
        rec.inode_of[to] = inode;
    }
    record(kind, from, to, inode);
}

int rec_rename(const platform_operations*, const char* from, const char* to)
{
    if (crosses(from, to))
        return PLATFORM_OTHER_VOLUME;
    int result = platform_host.rename(&platform_host, from, to);
    if (result == 0)
        moved(from, to, RENAME);
    return result;
}

int rec_rename_noreplace(const platform_operations*, const char* from, const char* to)
{
    if (rec.without_flags) {
        errno = EINVAL;
        return -1;
    }
    if (crosses(from, to))
        return -1;
    int result = platform_host.rename_noreplace(&platform_host, from, to);
    if (result == 0)
        moved(from, to, RENAME);
    return result;
}

int rec_link(const platform_operations*, const char* from, const char* to)
{
    if (crosses(from, to))
        return -1;
    int result = platform_host.link(&platform_host, from, to);
    if (result == 0)
        moved(from, to, LINK);
    return result;
}

int rec_exchange(const platform_operations*, const char* a, const char* b)
{
    if (rec.without_flags) {
        errno = EINVAL;
        return -1;
    }
    if (crosses(a, b))
        return -1;
    int result = platform_host.exchange(&platform_host, a, b);
    if (result == 0)
        moved(a, b, EXCHANGE);
    return result;
}

int rec_sync_dir(const platform_operations*, const char* dir)
{
    if (!rec.sync_dirs)
        return 0;
    int result = platform_host.sync_dir(&platform_host, dir);
    if (result == 0) {
        durable_op op;
        op.kind = SYNC_DIR;
        op.dir = dir;
        op.volume = volume_of(dir);
        rec.ops.push_back(op);
    }
    return result;
}

int rec_delete(const platform_operations*, const char* path)
{
    int result = platform_host.delete_file(&platform_host, path);
    if (result == 0 && rec.inode_of.count(path)) {
        rec.inode_of.erase(path);
        record(REMOVE, path);
    }
    return result;
}

// A state on the disk: entries by path, each file's durable bytes.
struct disk {
    std::map<std::string, int> entries;
    std::map<int, std::string> data;
};

bool is_entry_op(op_kind kind)
{
    return kind == CREATE || kind == RENAME || kind == LINK || kind == EXCHANGE || kind == REMOVE;
}

// Whether the entry op at i is surely on the disk once the first k ops ran.
bool entry_forced(const std::vector<durable_op>& ops, size_t i, size_t k)
{
    for (size_t j = i + 1; j < k; j++) {
        if (ops[j].kind == SYNC_DIR && ops[j].volume == ops[i].volume)
            return true;  // the journal holds it, and every op before it
    }
    return false;
}

bool write_forced(const std::vector<durable_op>& ops, size_t i, size_t k)
{
    for (size_t j = i + 1; j < k; j++) {
        if (ops[j].kind == SYNC_FILE && ops[j].inode == ops[i].inode)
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
    case LINK:
        if (d.entries.count(op.from)) {
            d.entries[op.to] = d.entries[op.from];
            if (op.kind == RENAME)
                d.entries.erase(op.from);
        }
        break;
    case EXCHANGE:
        std::swap(d.entries[op.from], d.entries[op.to]);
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

// The names a demo may have in a state: its own, the saved name, and the
// private path of either.
struct names {
    std::string candidate, taken, saved, aside;
};

bool holds_only(const disk& d, const names& n, const std::string& c, const std::string& s)
{
    auto at = [&d](const std::string& path) -> std::string {
        auto e = d.entries.find(path);
        if (e == d.entries.end() || e->second == 0)
            return "<missing>";
        auto data = d.data.find(e->second);
        return data == d.data.end() ? "" : data->second;
    };
    std::string under_saved = at(n.saved);
    bool c_there = false, s_there = false;
    for (const std::string& path : {n.candidate, n.taken, n.saved, n.aside}) {
        std::string there = at(path);
        c_there |= there == c;
        s_there |= !s.empty() && there == s;
        if (there != "<missing>" && there != c && there != s)
            return false;  // a partial file under a demo's name
    }
    return c_there && (s.empty() || s_there || under_saved == c);
}

// Every state that a power cut after any number of the recorded ops may
// leave; counts those that lose or damage a demo.
tally enumerate(const disk& before, const names& n, const std::string& c, const std::string& s)
{
    tally t;
    const std::vector<durable_op>& ops = rec.ops;
    for (size_t k = 0; k <= ops.size(); k++) {
        // Each volume's entry ops reach the disk as a prefix, at least as
        // far as its last forced one; each free write, or not.
        std::vector<size_t> entry_ops[2], free_writes;
        size_t least[2] = {0, 0};
        for (size_t i = 0; i < k; i++) {
            if (is_entry_op(ops[i].kind)) {
                entry_ops[ops[i].volume].push_back(i);
                if (entry_forced(ops, i, k))
                    least[ops[i].volume] = entry_ops[ops[i].volume].size();
            } else if (ops[i].kind == WRITE && !write_forced(ops, i, k)) {
                free_writes.push_back(i);
            }
        }
        EXPECT_LT(free_writes.size(), 16u);
        for (size_t p0 = least[0]; p0 <= entry_ops[0].size(); p0++) {
            for (size_t p1 = least[1]; p1 <= entry_ops[1].size(); p1++) {
                for (unsigned long mask = 0; mask < (1UL << free_writes.size()); mask++) {
                    disk d = before;
                    size_t prefix[2] = {p0, p1}, seen[2] = {0, 0}, next_free = 0;
                    for (size_t i = 0; i < k; i++) {
                        const durable_op& op = ops[i];
                        bool reaches = true;
                        if (is_entry_op(op.kind))
                            reaches = seen[op.volume]++ < prefix[op.volume];
                        else if (next_free < free_writes.size() && free_writes[next_free] == i)
                            reaches = (mask >> next_free++) & 1;
                        if (reaches)
                            apply(d, op);
                    }
                    t.states++;
                    t.losing += !holds_only(d, n, c, s);
                }
            }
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
        test_platform.temp_create = rec_temp_create;
        test_platform.file_write = rec_write;
        test_platform.file_sync = rec_sync;
        test_platform.rename = rec_rename;
        test_platform.rename_noreplace = rec_rename_noreplace;
        test_platform.link = rec_link;
        test_platform.exchange = rec_exchange;
        test_platform.sync_dir = rec_sync_dir;
        test_platform.delete_file = rec_delete;
    }
    void TearDown() override { platform_use_host(); }

    // One run that moves x$1.cv into save, recorded and enumerated.
    tally move_once(bool across, bool without_flags, bool with_saved, bool sync_dirs, size_t frames)
    {
        rec = recorder();
        rec.across = across;
        rec.without_flags = without_flags;
        rec.sync_dirs = sync_dirs;
        std::string dir = make_temp_dir("crash-state");
        std::filesystem::create_directory(dir + "/save");
        auto join = [](const std::string& a, const std::string& b) {
            char out[PLATFORM_PATH_SIZE];
            EXPECT_EQ(0, platform_join_path(&test_platform, out, sizeof out, a.c_str(), b.c_str()));
            return std::string(out);
        };
        names n;
        n.candidate = join(dir, "x$1.cv");
        n.taken = join(join(dir, PLATFORM_PRIVATE_NAME), "x$1.cv");
        n.saved = join(join(dir, "save"), "x.CV");
        n.aside = join(join(join(dir, "save"), PLATFORM_PRIVATE_NAME), "x.CV");
        const std::string c = make_demo(10, false, frames, 2);
        const std::string s = with_saved ? make_demo(10, false, frames + 1000, 2) : "";
        EXPECT_EQ(0, write_demo_file(n.candidate, c));
        disk before;
        before.entries[n.candidate] = 1;
        before.data[1] = c;
        if (with_saved) {
            EXPECT_EQ(0, write_demo_file(n.saved, s));
            before.entries[n.saved] = 2;
            before.data[2] = s;
        }
        rec.inode_of = before.entries;
        scan_result r = scan_in_process({}, dir, READ_AHEAD_OFF);
        EXPECT_EQ("renaming x$1.cv to save\\x.CV\n", r.out);
        EXPECT_EQ("", r.err);
        EXPECT_EQ(c, read_file(n.saved));
        tally t = enumerate(before, n, c, s);
        remove_tree(dir);
        return t;
    }
};

TEST_F(CrashState, NoPowerCutLosesADemo)
{
    long states = 0, losing = 0;
    for (bool across : {false, true}) {
        for (bool without_flags : {false, true}) {
            for (bool with_saved : {true, false}) {
                // One write of a copy, and several.
                for (size_t frames : {100, 300000}) {
                    SCOPED_TRACE(std::string(across ? "across volumes" : "one volume") +
                                 (without_flags ? ", no swap or no-replace rename" : "") +
                                 (with_saved ? ", replacing" : ", new save name") + ", " +
                                 std::to_string(frames) + " frames");
                    tally t = move_once(across, without_flags, with_saved, true, frames);
                    EXPECT_EQ(0, t.losing);
                    states += t.states;
                    losing += t.losing;
                }
            }
        }
    }
    std::cout << "crash states checked: " << states << ", losing: " << losing << "\n";
}

TEST_F(CrashState, FindsTheLossWithoutTheDirectorySync)
{
    long states = 0, losing = 0;
    for (bool with_saved : {true, false}) {
        tally t = move_once(true, false, with_saved, false, 300000);
        EXPECT_GT(t.losing, 0) << (with_saved ? "replacing" : "new save name");
        states += t.states;
        losing += t.losing;
    }
    std::cout << "without the directory sync: " << losing << " losing of " << states
              << " crash states\n";
}

}  // namespace
