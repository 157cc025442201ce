// Platform operations that fail on demand, for tests on real files: a
// stand-in for every operation of the table (made from the same list,
// platform/operations.inc), each call counted; one chosen call of one
// operation fails (with errno EIO, or ENOSPC after a short write), and so
// may calls named by their paths; renames can be made to report another
// volume so that a move copies, or a file system without the no-replace
// rename; calls chosen by number or by their paths can have something
// happen just before them, as another program would make it; and every call
// can be recorded with its paths.
#pragma once

#include <functional>
#include <string>
#include <vector>

enum fault_op {
#define FAULT_OP(name, NAME, what, fails) FAULT_##NAME,
#include "tests/fault_operations.inc"
#undef FAULT_OP
    FAULT_SHORT_WRITE,  // half of a write goes through, then the next fails
    FAULT_COUNT         // no operation: nothing fails
};

extern const char* const FAULT_OP_NAMES[FAULT_COUNT];

/// Whether a test may make a call of each operation fail (a look at the
/// clock or at a terminal cannot).
extern const bool FAULT_MAY_FAIL[FAULT_COUNT];

/// Calls of each operation since fault_set; writes count as FAULT_WRITE.
extern int fault_calls[FAULT_COUNT];

/// When set, save and what is in it lie on another volume than the demo
/// directory: a rename, link or swap between the two reports so.
extern bool fault_across_volumes;

/// When set, the file system has no no-replace rename and no swap, as an
/// sshfs share has none.
extern bool fault_without_flags;

/// When set, a chosen call fails as the host's do at the limit of open
/// files: errno EMFILE, and an open of a demo gives PLATFORM_NO_DESCRIPTORS.
extern bool fault_out_of_descriptors;

/// Whether the host's file system makes hard links in dir (Win32 makes
/// none): without the no-replace rename it then does without links too.
bool fault_host_links(const std::string& dir);

/// Puts the counting stand-ins in place of the host's operations in
/// test_platform (host_platform.h), and a clock that stands still at the
/// time they were put in place.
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

/// Whether the host's file system swaps two names in dir (Win32 swaps none).
bool fault_host_swaps(const std::string& dir);

/// Runs hook just before the first call described as fault_log writes it
/// (the operation's name and its paths), until fault_set; several hooks of
/// one call run before its calls one by one, in the order given.
void fault_before_call(const std::string& call, std::function<void()> hook);

/// Makes call nth (from 0) of those described as fault_log writes them fail
/// (EIO), besides the one fault_set chose; until fault_set.
void fault_fail_call(const std::string& call, int nth);

/// The last call that failed by the test's choice since fault_set, as
/// fault_log writes it, or "".
extern std::string fault_failed_call;

/// When set, every call of the scan's thread is written to fault_log: the
/// operation's name and the paths it was given.
extern bool fault_recording;
extern std::vector<std::string> fault_log;
