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
#define FAULT_OP(name, NAME, what, fails) what,
#include "tests/fault_operations.inc"
#undef FAULT_OP
    "short write",
};

const bool FAULT_MAY_FAIL[FAULT_COUNT] = {
#define FAULT_OP(name, NAME, what, fails) fails != 0,
#include "tests/fault_operations.inc"
#undef FAULT_OP
    true,
};

// The two lists name the same operations in the same order.
static constexpr const char* TABLE_NAMES[] = {
#define PLATFORM_OP(result, name, params, args) #name,
#include "platform/operations.inc"
#undef PLATFORM_OP
};
static constexpr const char* FAULT_NAMES[] = {
#define FAULT_OP(name, NAME, what, fails) #name,
#include "tests/fault_operations.inc"
#undef FAULT_OP
};
static constexpr bool same_text(const char* a, const char* b)
{
    return *a == *b && (*a == 0 || same_text(a + 1, b + 1));
}
static constexpr bool same_lists()
{
    if (sizeof TABLE_NAMES != sizeof FAULT_NAMES)
        return false;
    for (size_t i = 0; i < sizeof TABLE_NAMES / sizeof TABLE_NAMES[0]; i++) {
        if (!same_text(TABLE_NAMES[i], FAULT_NAMES[i]))
            return false;
    }
    return true;
}
static_assert(same_lists(), "tests/fault_operations.inc lists the operations of the table");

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

// The stand-ins' own numbers of the operations, which the lists keep in
// the order of fault_op.
enum fault_of {
#define FAULT_OP(name, NAME, what, fails) FAULT_OF_##name,
#include "tests/fault_operations.inc"
#undef FAULT_OP
};

// The host below the stand-ins.
static const platform_operations* const below = &platform_host;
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
// the host's, handed the host's table in the place of this one.
#define PLATFORM_OP(result, name, params, args)                                                    \
    static result fake_##name params                                                               \
    {                                                                                              \
        if (call_of{(fault_op)FAULT_OF_##name, FAULT_MAY_FAIL[FAULT_OF_##name]} args)              \
            return failed<result>();                                                               \
        host = below;                                                                              \
        return below->name args;                                                                   \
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
static int odd_rename(const platform_operations* /*host*/, const char* from, const char* to)
{
    if (call_of{FAULT_RENAME, true}(from, to))
        return -1;
    return across(from, to) ? PLATFORM_OTHER_VOLUME : below->rename(below, from, to);
}
static int odd_rename_noreplace(const platform_operations* /*host*/, const char* from,
                                const char* to)
{
    if (call_of{FAULT_RENAME_NOREPLACE, true}(from, to))
        return -1;
    if (fault_without_flags || across(from, to)) {
        errno = fault_without_flags ? EINVAL : EXDEV;
        return -1;
    }
    return below->rename_noreplace(below, from, to);
}
static int odd_exchange(const platform_operations* /*host*/, const char* a, const char* b)
{
    if (call_of{FAULT_EXCHANGE, true}(a, b))
        return -1;
    if (fault_without_flags || across(a, b)) {
        errno = fault_without_flags ? EINVAL : EXDEV;
        return -1;
    }
    return below->exchange(below, a, b);
}
static int odd_link(const platform_operations* /*host*/, const char* from, const char* to)
{
    if (call_of{FAULT_LINK, true}(from, to))
        return -1;
    if (across(from, to)) {
        errno = EXDEV;
        return -1;
    }
    return below->link(below, from, to);
}
static int odd_open_demo(const platform_operations* /*host*/, const char* path,
                         platform_file_id* id)
{
    if (call_of{FAULT_OPEN_DEMO, true}(path, id))
        return fault_out_of_descriptors ? PLATFORM_NO_DESCRIPTORS : -1;
    return below->open_demo(below, path, id);
}
static int odd_list_start(const platform_operations* /*host*/, platform_search* s, const char* dir)
{
    if (call_of{FAULT_LIST_START, true}(s, dir)) {
        s->handle = nullptr;
        return -1;
    }
    return below->list_start(below, s, dir);
}
static long odd_read(const platform_operations* /*host*/, int fd, void* buf, size_t size)
{
    // Short reads, so that a copy or a long demo takes several.
    return call_of{FAULT_READ, true}(fd, buf, size)
               ? -1
               : below->file_read(below, fd, buf, size > 32768 ? 32768 : size);
}
static long odd_write(const platform_operations* /*host*/, int fd, const void* buf, size_t size)
{
    if (write_fails_next) {
        write_fails_next = false;
        errno = ENOSPC;
        return -1;
    }
    if (std::this_thread::get_id() != scan_thread)
        return below->file_write(below, fd, buf, size);
    fault_calls[FAULT_SHORT_WRITE]++;
    if (failing_op == FAULT_SHORT_WRITE && fault_calls[FAULT_SHORT_WRITE] - 1 == failing_call) {
        write_fails_next = true;  // a full disk after half of it
        fault_failed_call = FAULT_OP_NAMES[FAULT_SHORT_WRITE];
        return below->file_write(below, fd, buf, size / 2);
    }
    return call_of{FAULT_WRITE, true}(fd, buf, size) ? -1 : below->file_write(below, fd, buf, size);
}
static int odd_close(const platform_operations* /*host*/, int fd)
{
    int result = below->file_close(below, fd);
    return call_of{FAULT_CLOSE, true}(fd) ? -1 : result;
}

static long long installed_ns;

// A clock that stands still: a batch's writes then never seem to wait, so
// that the scan carries them out itself, and its calls are the ones
// counted.
static long long still_clock(const platform_operations* /*host*/)
{
    call_of{FAULT_CLOCK, false}();
    return installed_ns;
}

void fault_install()
{
    scan_thread = std::this_thread::get_id();
#define PLATFORM_OP(result, name, params, args) test_platform.name = fake_##name;
#include "platform/operations.inc"
#undef PLATFORM_OP
    test_platform.rename = odd_rename;
    test_platform.rename_noreplace = odd_rename_noreplace;
    test_platform.exchange = odd_exchange;
    test_platform.link = odd_link;
    test_platform.open_demo = odd_open_demo;
    test_platform.list_start = odd_list_start;
    test_platform.file_read = odd_read;
    test_platform.file_write = odd_write;
    test_platform.file_close = odd_close;
    installed_ns = below->clock_ns(below);
    test_platform.clock_ns = still_clock;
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
    bool swapped = platform_host.exchange(&platform_host, a.c_str(), b.c_str()) == 0;
    platform_host.delete_file(&platform_host, a.c_str());
    platform_host.delete_file(&platform_host, b.c_str());
    return swapped;
}

bool fault_host_links(const std::string& dir)
{
    std::string from = dir + PLATFORM_SEPARATOR + "link-from";
    std::string to = dir + PLATFORM_SEPARATOR + "link-to";
    FILE* f = fopen(from.c_str(), "wb");
    if (f)
        fclose(f);
    bool made = f && platform_host.link(&platform_host, from.c_str(), to.c_str()) == 0;
    platform_host.delete_file(&platform_host, from.c_str());
    platform_host.delete_file(&platform_host, to.c_str());
    return made;
}
