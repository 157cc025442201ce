// Platform operations that fail on demand, for tests on real files: every
// call of every operation is counted, one chosen call fails (with errno
// EIO, or ENOSPC after a short write), renames can be made to report
// another volume so that the replace copies, and chosen calls can have
// something happen just before them, as another program would make it.
#pragma once

#include <functional>
#include <string>

enum fault_op {
    FAULT_SEARCH_START,
    FAULT_SEARCH_NEXT,
    FAULT_MAKE_DIR,
    FAULT_DELETE,
    FAULT_RENAME,
    FAULT_OPEN_READ,
    FAULT_TEMP_CREATE,
    FAULT_READ,
    FAULT_WRITE,
    FAULT_SHORT_WRITE,  // half of a write goes through, then the next fails
    FAULT_SYNC,
    FAULT_CLOSE,
    FAULT_SYNC_DIR,
    FAULT_OPEN_DEMO,         // the reader's open of a demo
    FAULT_RENAME_NOREPLACE,  // the take of a candidate, and its way back
    FAULT_EXCHANGE,
    FAULT_LINK,
    FAULT_REMOVE_DIR,
    FAULT_LIST_START,
    FAULT_LIST_NEXT,
    FAULT_PROBE,
    FAULT_COUNT  // no operation: nothing fails
};

extern const char* const FAULT_OP_NAMES[FAULT_COUNT];

/// Calls of each operation since fault_set; writes count as FAULT_WRITE.
extern int fault_calls[FAULT_COUNT];

/// When set, save and what is in it lie on another volume than the demo
/// directory: a rename, link or swap between the two reports so.
extern bool fault_across_volumes;

/// When set, the file system has no no-replace rename and no swap, as an
/// sshfs share has none.
extern bool fault_without_flags;

/// Whether the host's file system makes hard links in dir (Win32 makes
/// none): without the no-replace rename it then does without links too.
bool fault_host_links(const std::string& dir);

/// Puts the counting stand-ins in place of the host's operations, and a
/// clock that stands still at the time they were put in place.
void fault_install();

/// Makes call nth (from 0) of op fail, or every call of it when nth is
/// FAULT_EVERY; sets every count to 0, and forgets every hook.
#define FAULT_EVERY (-2)
void fault_set(fault_op op, int nth);

/// Runs hook just before call nth (from 0) of op.
void fault_before(fault_op op, int nth, std::function<void()> hook);

/// Runs watch just before every call of every operation, with the
/// operation and the call's number, until fault_set.
void fault_each(std::function<void(fault_op op, int nth)> watch);
