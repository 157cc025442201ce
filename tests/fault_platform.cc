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
#define PLATFORM_OP(result, name, NAME, what, fails, params, args) what,
#include "platform/operations.inc"
#undef PLATFORM_OP
    "short write",
};

const bool FAULT_MAY_FAIL[FAULT_COUNT] = {
#define PLATFORM_OP(result, name, NAME, what, fails, params, args) fails != 0,
#include "platform/operations.inc"
#undef PLATFORM_OP
    true,
};

int fault_calls[FAULT_COUNT];
bool fault_across_volumes = false;
bool fault_without_flags = false;
bool fault_out_of_descriptors = false;
bool fault_recording = false;
std::vector<std::string> fault_log;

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

// Hooks and failures of calls named by what they are given.
struct call_hook {
    std::string call;
    std::function<void()> run;
    bool done;
};
static std::vector<call_hook> call_hooks;
struct call_fault {
    std::string call;
    int nth, seen;
};
static std::vector<call_fault> call_faults;
std::string fault_failed_call;

static platform_operations host;
// The thread that installed the stand-ins, which runs the scan: helpers
// reading ahead call the host's operations, uncounted, so that the counts
// and the call that fails are the scan's alone.
static std::thread::id scan_thread;

// What a call is written down with: the paths it is given, and nothing of
// the rest (a buffer it is to fill is no path yet).
static void describe(std::string& line, const char* path)
{
    if (path)
        line += std::string(" ") + path;
}
template <typename T>
static void describe(std::string&, T)
{
}

// One call of op on the scan's thread, with its arguments: counted,
// recorded, its hooks run. Whether it fails (with the reason EIO), where a
// test may fail op.
struct call_of {
    fault_op op;
    bool may_fail;
    template <typename... A>
    bool operator()(A... args) const
    {
        if (std::this_thread::get_id() != scan_thread)
            return false;
        std::string line = FAULT_OP_NAMES[op];
        (describe(line, args), ...);
        if (fault_recording)
            fault_log.push_back(line);
        int n = fault_calls[op]++;
        if (each_call)
            each_call(op, n);
        for (const hook& h : hooks) {
            if (h.op == op && h.nth == n)
                h.run();
        }
        for (call_hook& h : call_hooks) {
            if (!h.done && h.call == line) {
                // A copy: the hook may add hooks, which moves the table.
                std::function<void()> run = h.run;
                h.done = true;
                run();
                break;
            }
        }
        bool fails = op == failing_op && (n == failing_call || failing_call == FAULT_EVERY);
        for (call_fault& f : call_faults)
            fails |= f.call == line && f.seen++ == f.nth;
        if (!may_fail || !fails)
            return false;
        fault_failed_call = line;
        errno = fault_out_of_descriptors ? EMFILE : EIO;
        return true;
    }
};

// What a failed call gives back.
template <typename T>
static T failed()
{
    return (T)-1;
}
template <>
char** failed<char**>()
{
    return nullptr;
}
template <>
void failed<void>()
{
}

// Every operation: counted and recorded, then failing when chosen, else
// the host's.
#define PLATFORM_OP(result, name, NAME, what, fails, params, args)                                 \
    static result fake_##name params                                                               \
    {                                                                                              \
        if (call_of{FAULT_##NAME, fails != 0} args)                                                \
            return failed<result>();                                                               \
        return host.name args;                                                                     \
    }
#include "platform/operations.inc"
#undef PLATFORM_OP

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

// The stand-ins that do more than fail: as the chosen file system would,
// short reads, a short write, a close that fails after closing.
static int odd_rename(const char* from, const char* to)
{
    if (call_of{FAULT_RENAME, true}(from, to))
        return -1;
    return across(from, to) ? PLATFORM_OTHER_VOLUME : host.rename(from, to);
}
static int odd_rename_noreplace(const char* from, const char* to)
{
    if (call_of{FAULT_RENAME_NOREPLACE, true}(from, to))
        return -1;
    if (fault_without_flags || across(from, to)) {
        errno = fault_without_flags ? EINVAL : EXDEV;
        return -1;
    }
    return host.rename_noreplace(from, to);
}
static int odd_exchange(const char* a, const char* b)
{
    if (call_of{FAULT_EXCHANGE, true}(a, b))
        return -1;
    if (fault_without_flags || across(a, b)) {
        errno = fault_without_flags ? EINVAL : EXDEV;
        return -1;
    }
    return host.exchange(a, b);
}
static int odd_link(const char* from, const char* to)
{
    if (call_of{FAULT_LINK, true}(from, to))
        return -1;
    if (across(from, to)) {
        errno = EXDEV;
        return -1;
    }
    return host.link(from, to);
}
static int odd_open_demo(const char* path, platform_file_id* id)
{
    if (call_of{FAULT_OPEN_DEMO, true}(path, id))
        return fault_out_of_descriptors ? PLATFORM_NO_DESCRIPTORS : -1;
    return host.open_demo(path, id);
}
static int odd_list_start(platform_search* s, const char* dir)
{
    if (call_of{FAULT_LIST_START, true}(s, dir)) {
        s->handle = nullptr;
        return -1;
    }
    return host.list_start(s, dir);
}
static long odd_read(int fd, void* buf, size_t size)
{
    // Short reads, so that a copy or a long demo takes several.
    return call_of{FAULT_READ, true}(fd, buf, size)
               ? -1
               : host.file_read(fd, buf, size > 32768 ? 32768 : size);
}
static long odd_write(int fd, const void* buf, size_t size)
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
        fault_failed_call = FAULT_OP_NAMES[FAULT_SHORT_WRITE];
        return host.file_write(fd, buf, size / 2);
    }
    return call_of{FAULT_WRITE, true}(fd, buf, size) ? -1 : host.file_write(fd, buf, size);
}
static int odd_close(int fd)
{
    int result = host.file_close(fd);
    return call_of{FAULT_CLOSE, true}(fd) ? -1 : result;
}

static long long installed_ns;

// A clock that stands still: a batch's writes then never seem to wait, so
// that the scan carries them out itself, and its calls are the ones
// counted.
static long long still_clock()
{
    call_of{FAULT_CLOCK, false}();
    return installed_ns;
}

void fault_install()
{
    platform_use_host();
    host = platform_host;
    scan_thread = std::this_thread::get_id();
#define PLATFORM_OP(result, name, NAME, what, fails, params, args) platform.name = fake_##name;
#include "platform/operations.inc"
#undef PLATFORM_OP
    platform.rename = odd_rename;
    platform.rename_noreplace = odd_rename_noreplace;
    platform.exchange = odd_exchange;
    platform.link = odd_link;
    platform.open_demo = odd_open_demo;
    platform.list_start = odd_list_start;
    platform.file_read = odd_read;
    platform.file_write = odd_write;
    platform.file_close = odd_close;
    installed_ns = host.clock_ns();
    platform.clock_ns = still_clock;
    fault_across_volumes = false;
    fault_without_flags = false;
    fault_out_of_descriptors = false;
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
    call_hooks.clear();
    call_faults.clear();
    fault_failed_call.clear();
}

void fault_before(fault_op op, int nth, std::function<void()> run)
{
    hooks.push_back({op, nth, std::move(run)});
}

void fault_each(std::function<void(fault_op, int)> watch)
{
    each_call = std::move(watch);
}

void fault_before_call(const std::string& call, std::function<void()> hook)
{
    call_hooks.push_back({call, std::move(hook), false});
}

void fault_fail_call(const std::string& call, int nth)
{
    call_faults.push_back({call, nth, 0});
}

bool fault_host_swaps(const std::string& dir)
{
    std::string a = dir + PLATFORM_SEPARATOR + "swap-a";
    std::string b = dir + PLATFORM_SEPARATOR + "swap-b";
    for (const std::string& path : {a, b}) {
        FILE* f = fopen(path.c_str(), "wb");
        if (f)
            fclose(f);
    }
    bool swapped = platform_host.exchange(a.c_str(), b.c_str()) == 0;
    platform_host.delete_file(a.c_str());
    platform_host.delete_file(b.c_str());
    return swapped;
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
