#include "tests/fault_platform.h"

#include <errno.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/host_platform.h"

const char* const FAULT_OP_NAMES[FAULT_COUNT] = {
    "search start",     "search next", "create directory",
    "delete",           "rename",      "open for copy",
    "create temporary", "read",        "write",
    "short write",      "sync",        "close",
    "sync directory",   "open demo",   "rename without replacing",
    "exchange",         "link",        "remove directory",
    "list start",       "list next",   "probe"};

int fault_calls[FAULT_COUNT];
bool fault_across_volumes = false;
bool fault_without_flags = false;

static fault_op failing_op = FAULT_COUNT;
static int failing_call = -1;
static bool write_fails_next = false;

struct hook {
    fault_op op;
    int nth;
    std::function<void()> run;
};
static std::vector<hook> hooks;
static std::function<void(fault_op, int)> each_call;

static platform_operations host;
// The thread that installed the stand-ins, which runs the scan: helpers
// reading ahead call the host's operations, uncounted, so that the counts
// and the call that fails are the scan's alone.
static std::thread::id scan_thread;

// Whether this call of op fails; a failure gives the reason EIO.
static bool fails(fault_op op)
{
    if (std::this_thread::get_id() != scan_thread)
        return false;
    int n = fault_calls[op]++;
    if (each_call)
        each_call(op, n);
    for (const hook& h : hooks) {
        if (h.op == op && h.nth == n)
            h.run();
    }
    if (op != failing_op || (n != failing_call && failing_call != FAULT_EVERY))
        return false;
    errno = EIO;
    return true;
}

static int fake_search_start(platform_search* s, const char* dir)
{
    return fails(FAULT_SEARCH_START) ? -1 : host.search_start(s, dir);
}
static int fake_search_next(platform_search* s)
{
    return fails(FAULT_SEARCH_NEXT) ? -1 : host.search_next(s);
}
static int fake_make_dir(const char* path)
{
    return fails(FAULT_MAKE_DIR) ? -1 : host.make_dir(path);
}
static int fake_delete(const char* path)
{
    return fails(FAULT_DELETE) ? -1 : host.delete_file(path);
}
// Whether path lies in save, on its volume when fault_across_volumes.
static bool in_save(const char* path)
{
    const char sep[] = {PLATFORM_SEPARATOR, 0};
    std::string part = std::string(sep) + "save" + sep;
    return strstr(path, part.c_str()) != nullptr;
}
static bool across(const char* from, const char* to)
{
    return fault_across_volumes && in_save(from) != in_save(to);
}
static int fake_rename(const char* from, const char* to)
{
    if (fails(FAULT_RENAME))
        return -1;
    if (across(from, to))
        return PLATFORM_OTHER_VOLUME;
    return host.rename(from, to);
}
static int fake_rename_noreplace(const char* from, const char* to)
{
    if (fails(FAULT_RENAME_NOREPLACE))
        return -1;
    if (fault_without_flags || across(from, to)) {
        errno = fault_without_flags ? EINVAL : EXDEV;
        return -1;
    }
    return host.rename_noreplace(from, to);
}
static int fake_exchange(const char* a, const char* b)
{
    if (fails(FAULT_EXCHANGE))
        return -1;
    if (fault_without_flags || across(a, b)) {
        errno = fault_without_flags ? EINVAL : EXDEV;
        return -1;
    }
    return host.exchange(a, b);
}
static int fake_link(const char* from, const char* to)
{
    if (fails(FAULT_LINK))
        return -1;
    if (across(from, to)) {
        errno = EXDEV;
        return -1;
    }
    return host.link(from, to);
}
static int fake_remove_dir(const char* path)
{
    return fails(FAULT_REMOVE_DIR) ? -1 : host.remove_dir(path);
}
static int fake_list_start(platform_search* s, const char* dir)
{
    if (fails(FAULT_LIST_START)) {
        s->handle = nullptr;
        return -1;
    }
    return host.list_start(s, dir);
}
static int fake_list_next(platform_search* s)
{
    return fails(FAULT_LIST_NEXT) ? -1 : host.list_next(s);
}
static int fake_probe(const char* path)
{
    return fails(FAULT_PROBE) ? -1 : host.probe(path);
}
static int fake_open_read(const char* path)
{
    return fails(FAULT_OPEN_READ) ? -1 : host.file_open_read(path);
}
static int fake_temp_create(const char* dir, int like, char* path, size_t size)
{
    return fails(FAULT_TEMP_CREATE) ? -1 : host.temp_create(dir, like, path, size);
}
static long fake_read(int fd, void* buf, size_t size)
{
    // Short reads, so that a copy or a long demo takes several.
    return fails(FAULT_READ) ? -1 : host.file_read(fd, buf, size > 32768 ? 32768 : size);
}
static long fake_write(int fd, const void* buf, size_t size)
{
    if (write_fails_next) {
        write_fails_next = false;
        errno = ENOSPC;
        return -1;
    }
    if (std::this_thread::get_id() != scan_thread)
        return host.file_write(fd, buf, size);
    fault_calls[FAULT_SHORT_WRITE]++;
    if (failing_op == FAULT_SHORT_WRITE && fault_calls[FAULT_SHORT_WRITE] - 1 == failing_call) {
        write_fails_next = true;  // a full disk after half of it
        return host.file_write(fd, buf, size / 2);
    }
    return fails(FAULT_WRITE) ? -1 : host.file_write(fd, buf, size);
}
static int fake_sync(int fd)
{
    return fails(FAULT_SYNC) ? -1 : host.file_sync(fd);
}
static int fake_close(int fd)
{
    int result = host.file_close(fd);
    return fails(FAULT_CLOSE) ? -1 : result;
}

static int fake_sync_dir(const char* dir)
{
    return fails(FAULT_SYNC_DIR) ? -1 : host.sync_dir(dir);
}

static int fake_open_demo(const char* path, platform_file_id* id)
{
    return fails(FAULT_OPEN_DEMO) ? -1 : host.open_demo(path, id);
}

static long long installed_ns;

// A clock that stands still: a batch's writes then never seem to wait, so
// that the scan carries them out itself, and its calls are the ones
// counted.
static long long still_clock()
{
    return installed_ns;
}

void fault_install()
{
    platform_use_host();
    host = platform_host;
    scan_thread = std::this_thread::get_id();
    platform.search_start = fake_search_start;
    platform.search_next = fake_search_next;
    platform.make_dir = fake_make_dir;
    platform.delete_file = fake_delete;
    platform.rename = fake_rename;
    platform.rename_noreplace = fake_rename_noreplace;
    platform.exchange = fake_exchange;
    platform.link = fake_link;
    platform.remove_dir = fake_remove_dir;
    platform.list_start = fake_list_start;
    platform.list_next = fake_list_next;
    platform.probe = fake_probe;
    platform.file_open_read = fake_open_read;
    platform.temp_create = fake_temp_create;
    platform.file_read = fake_read;
    platform.file_write = fake_write;
    platform.file_sync = fake_sync;
    platform.file_close = fake_close;
    platform.sync_dir = fake_sync_dir;
    platform.open_demo = fake_open_demo;
    installed_ns = host.clock_ns();
    platform.clock_ns = still_clock;
    fault_across_volumes = false;
    fault_without_flags = false;
    fault_set(FAULT_COUNT, -1);
}

void fault_set(fault_op op, int nth)
{
    for (int& c : fault_calls)
        c = 0;
    failing_op = op;
    failing_call = nth;
    write_fails_next = false;
    hooks.clear();
    each_call = nullptr;
}

void fault_each(std::function<void(fault_op, int)> watch)
{
    each_call = std::move(watch);
}

void fault_before(fault_op op, int nth, std::function<void()> run)
{
    hooks.push_back({op, nth, std::move(run)});
}

bool fault_host_links(const std::string& dir)
{
    std::string from = dir + PLATFORM_SEPARATOR + "link-from";
    std::string to = dir + PLATFORM_SEPARATOR + "link-to";
    FILE* f = fopen(from.c_str(), "wb");
    if (f)
        fclose(f);
    bool made = f && platform_host.link(from.c_str(), to.c_str()) == 0;
    platform_host.delete_file(from.c_str());
    platform_host.delete_file(to.c_str());
    return made;
}
