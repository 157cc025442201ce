/*
 * Builds a table of operations that writes chosen calls down as lines of text, lets a hook refuse
 * them, and otherwise hands them to the table below. recording_init fills the table with plain
 * forwarders, then puts the recording functions and the shifted clock over some of them. A call
 * finds its recording_platform through the host pointer alone, and goes on with below as its host,
 * so that the lower table is handed itself and not this one.
 */
#include "tests/recording_platform.h"

#include <errno.h>

namespace
{

// host must be the ops inside a recording_platform, not a copy of it: the cast works because ops
// is the first member, so both share one address. The const goes because a recorded call appends
// to writes.
recording_platform* of(const platform_operations* host)
{
    return reinterpret_cast<recording_platform*>(const_cast<platform_operations*>(host));
}

std::string shown(const recording_platform* r, std::string path)
{
    // The search starts over after each replacement, so top must be neither empty nor part of what
    // a replacement leaves. Separators change only afterwards, so top is spelled as the host
    // spells it: with top C:\t, the path C:\t\a becomes DIR\a, then DIR/a.
    for (size_t at; (at = path.find(r->top)) != std::string::npos;)
        path.replace(at, r->top.size(), "DIR");
    for (char& c : path) {
        if (c == '\\')
            c = '/';
    }
    return path;
}

// Writes down the write, and runs the test's hook. Returns whether it is
// to be made.
bool recorded(const platform_operations* host, const std::string& what, const char* a,
              const char* b = nullptr)
{
    recording_platform* r = of(host);
    std::string line = what + " " + shown(r, a);
    if (b)
        line += " " + shown(r, b);
    // Logged before the hook runs, so a refused write is in the log too.
    r->writes.push_back(line);
    int error = r->before ? r->before(line) : 0;
    if (error != 0)
        errno = error;
    return error == 0;
}

// Each write: written down, then below's.
#define THROUGH(result, name, what, params, args, paths)                                           \
    result record_##name params                                                                    \
    {                                                                                              \
        if (!recorded paths)                                                                       \
            return -1;                                                                             \
        const platform_operations* below = of(host)->below;                                        \
        return below->name args;                                                                   \
    }

THROUGH(int, make_dir, "make", (const platform_operations* host, const char* p), (below, p),
        (host, "make", p))
THROUGH(int, remove_dir, "remove directory", (const platform_operations* host, const char* p),
        (below, p), (host, "remove directory", p))
THROUGH(int, delete_file, "delete", (const platform_operations* host, const char* p), (below, p),
        (host, "delete", p))
THROUGH(int, rename, "rename", (const platform_operations* host, const char* a, const char* b),
        (below, a, b), (host, "rename", a, b))
THROUGH(int, rename_noreplace, "rename without replacing",
        (const platform_operations* host, const char* a, const char* b), (below, a, b),
        (host, "rename without replacing", a, b))
THROUGH(int, exchange, "exchange", (const platform_operations* host, const char* a, const char* b),
        (below, a, b), (host, "exchange", a, b))
THROUGH(int, link, "link", (const platform_operations* host, const char* a, const char* b),
        (below, a, b), (host, "link", a, b))
THROUGH(int, temp_create, "create temporary",
        (const platform_operations* host, const char* dir, int like, char* path, size_t size),
        (below, dir, like, path, size), (host, "create temporary", dir))
THROUGH(intptr_t, lock_open, "open the lock file", (const platform_operations* host, const char* p),
        (below, p), (host, "open the lock file", p))
#undef THROUGH

// Every other call goes through to below, with below's own table.
// NOLINTNEXTLINE(bugprone-macro-parentheses): a type and a parameter list
#define PLATFORM_OP(result, name, params, args)                                                    \
    result through_##name params                                                                   \
    {                                                                                              \
        host = of(host)->below;                                                                    \
        return host->name args;                                                                    \
    }
#include "platform/operations.inc"
#undef PLATFORM_OP

long long shifted_clock(const platform_operations* host)
{
    // The shift is read at each call, so a test can move the time during a run.
    const platform_operations* below = of(host)->below;
    return below->clock_ns(below) + of(host)->clock_shift_ns;
}

}  // namespace

void recording_init(recording_platform* r, const platform_operations* below, const std::string& top)
{
    // Filled by position: operations.inc must list the operations in the order of the table's
    // members.
    r->ops = {
#define PLATFORM_OP(result, name, params, args) through_##name,
#include "platform/operations.inc"
#undef PLATFORM_OP
    };
    r->below = below;
    r->top = top;
    r->writes.clear();
    // Hook and shift are cleared here, so a test sets them after this call.
    r->before = nullptr;
    r->clock_shift_ns = 0;
    // These must follow the fill above, which would put the forwarders back. A write with no line
    // here goes through unlogged and past the hook.
    r->ops.make_dir = record_make_dir;
    r->ops.remove_dir = record_remove_dir;
    r->ops.delete_file = record_delete_file;
    r->ops.rename = record_rename;
    r->ops.rename_noreplace = record_rename_noreplace;
    r->ops.exchange = record_exchange;
    r->ops.link = record_link;
    r->ops.temp_create = record_temp_create;
    r->ops.lock_open = record_lock_open;
    r->ops.clock_ns = shifted_clock;
}
