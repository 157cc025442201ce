// The program's one way into its host: every call it makes into the host
// goes through a table of operations (listed in operations.inc): the
// host's own, platform_host, or a layer over it (the dry run's, a test's
// stand-ins), handed to each unit that calls the host. The protocols that
// both hosts share are written once over such a table, below (moves.cc,
// listing.cc, lock.cc, path.cc, dry.cc). The threads of the work beside
// the scan are in threads.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Names and paths are UTF-8 inside the program on every host. A path
// holds at most PLATFORM_PATH_UNITS - 1 of the host's units (Win32: UTF-16
// units, the W calls' MAX_PATH; POSIX: bytes), in a buffer of
// PLATFORM_PATH_SIZE bytes; a bare name fits in PLATFORM_NAME_SIZE. A
// name of PLATFORM_NAME_BYTES bytes fits in every file system the program
// meets (NAME_MAX on Linux; on Win32 at most as many UTF-16 units).
// PLATFORM_WRITES_THROUGH_LINKS is 1 where the host's delete_file and
// rename of a symbolic link act on the file it leads to in its place
// (Win32: Wine with a Linux link, which it shows as that file), 0 where
// they act on the link itself.
#define PLATFORM_NAME_BYTES 255
#if defined(_WIN32)
#define PLATFORM_PATH_UNITS 260
#define PLATFORM_PATH_SIZE (3 * PLATFORM_PATH_UNITS)
#define PLATFORM_NAME_SIZE (3 * 256)
#define PLATFORM_SEPARATOR '\\'
#define PLATFORM_NAMES_FOLD_CASE 1
#define PLATFORM_WRITES_THROUGH_LINKS 1
#else
#include <climits>
#define PLATFORM_PATH_UNITS PATH_MAX
#define PLATFORM_PATH_SIZE PATH_MAX
#define PLATFORM_NAME_SIZE 260
#define PLATFORM_SEPARATOR '/'
#define PLATFORM_NAMES_FOLD_CASE 0
#define PLATFORM_WRITES_THROUGH_LINKS 0
#endif

/// A running search of one directory for entries named "*.cv".
struct platform_search {
    void* handle;                   // the host's search state
    char name[PLATFORM_NAME_SIZE];  // bare name of the current entry
    int exact;                      // 0 when name only approximates the entry's (Win32: half of a
                                    // UTF-16 pair, which no UTF-8 can hold, or U+FFFD, which Wine
                                    // gives for bytes of a Linux name that are no UTF-8)
    int type;                       // for list_start and list_next: a PLATFORM_ENTRY_ kind
    unsigned long long file_id;     // for list_next where file_id_known: the file's index on
    int file_id_known;              // its volume as the listing gives it (Win32; Wine: that of
                                    // what a link leads to)
};

/// What an entry of a listing is, as the listing tells it.
#define PLATFORM_ENTRY_FILE 0
#define PLATFORM_ENTRY_DIRECTORY 1
#define PLATFORM_ENTRY_LINK 2     // a symbolic link (Win32: a reparse point)
#define PLATFORM_ENTRY_OTHER 3    // a FIFO, a device, a socket
#define PLATFORM_ENTRY_UNKNOWN 4  // the listing cannot tell: ask probe

/// What tells one file from another and shows that it changed: device and
/// inode (on Win32 the volume's serial number and the file index), size,
/// and the times of the last change to its contents and to its entry, in
/// nanoseconds (on Win32 its last write and change times; a volume that
/// keeps no change time shows the last write time for both); whether
/// inode was told (a stat on Win32 cannot tell the file index without
/// opening the file); and whether the path was a link to it.
struct platform_file_id {
    unsigned long long device;
    unsigned long long inode;
    long long size;
    long long modified_ns;
    long long changed_ns;
    int inode_known;
    int linked;
};

/// Whether a and b are one file: both know their inode, and device and
/// inode agree. Two identities that cannot tell are never one file.
int platform_same_file(const platform_file_id* a, const platform_file_id* b);

/// Result of search_start when nothing matches or the directory is not
/// there, and of search_next when no entry is left.
#define PLATFORM_SEARCH_END 1

/// Result of rename when the two paths lie on different volumes.
#define PLATFORM_OTHER_VOLUME 1

/// Result of open_demo when the process has no descriptor left.
#define PLATFORM_NO_DESCRIPTORS (-2)

/// Result of file_read_cached when the data is not in memory, or the host
/// cannot tell.
#define PLATFORM_WOULD_WAIT (-3)

/// What lock_open and old_lock_take give when they hold nothing, what
/// lock_open gives when the lock file went meanwhile, and what the lock's
/// calls give when they would have to wait.
#define PLATFORM_NO_LOCK ((intptr_t)-1)
#define PLATFORM_LOCK_AGAIN ((intptr_t)-2)
#define PLATFORM_LOCK_BUSY (-3)

struct platform_operations {
// A type and a parameter list, which no parentheses may enclose.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define PLATFORM_OP(result, name, params, args) result(*name) params;
#include "platform/operations.inc"
#undef PLATFORM_OP
};

/// The host's own operations, which a run takes unless it is given others.
extern const platform_operations platform_host;

/// What probe returns when nothing is at the path.
#define PLATFORM_NO_ENTRY (-2)

/// Whether the file at from, moved to the path to, still opens the same
/// file: always for anything but a symbolic link, and for a link whose
/// target is absolute or leads to the same file from to's directory, a
/// relative one read from dir (the directory from was taken from).
/// Returns 0 when it does, or -1.
int platform_check_link_move(const platform_operations* host, const char* from, const char* dir,
                             const char* to);

/// The file in a held directory that runs lock; the run that holds it
/// removes it as it lets go, so that it is there only while a run is
/// about, or after a run that was cut short.
#define PLATFORM_LOCK_NAME ".demosort-lock"

/// What a run holds of its directory so that runs take turns.
struct platform_hold_record {
    intptr_t lock;      // the open lock file, or PLATFORM_NO_LOCK
    intptr_t old_lock;  // the lock of the release before, or PLATFORM_NO_LOCK
    char lock_path[PLATFORM_PATH_SIZE];
    void (*waiting)(void* context);  // called once, as the run first waits, unless null
    void* context;
};

/// Waits until no other run holds the directory dir, then holds it in
/// *held until platform_release or the end of the process, however it
/// ends, so that runs on one collection take turns: runs of either host,
/// on one machine or across a share, by a byte-range lock on one file in
/// dir (PLATFORM_LOCK_NAME), and runs of the release before by their own
/// way (kept when the lock file cannot be had). Calls waiting with
/// context, unless waiting is null, once right before it first waits for
/// another run. Returns 0, or -1 (errno) when the lock file cannot be
/// locked: the run then goes on without it.
int platform_hold(const platform_operations* host, platform_hold_record* held, const char* dir,
                  void (*waiting)(void* context), void* context);

/// Makes *held hold nothing, for a run that holds no directory.
void platform_hold_nothing(platform_hold_record* held);

/// Lets go of all that *held holds, and removes the lock file first.
void platform_release(const platform_operations* host, platform_hold_record* held);

/// What the listings of links of one run learn, from one directory to the
/// next: the files that the links of each lead to, noted as they are found,
/// and the files each names by the index its listing gives, so that two
/// names of one file in two directories are told apart (platform_links_list).
struct platform_links;

/// The directories that one run lists for links, numbered from 0.
#define PLATFORM_LINK_DIRS 2

/// Makes what the listings of links of a run learn; each link found is
/// passed to note with context, the number of its directory, its name and
/// the identity of the regular file it leads to. Returns it, or null
/// without memory.
platform_links* platform_links_open(void (*note)(void* context, int dir, const char* name,
                                                 const platform_file_id* id),
                                    void* context);

/// Forgets what links learnt, to list again from the first directory.
void platform_links_forget(platform_links* links);

/// Frees links.
void platform_links_close(platform_links* links);

/// What a listing of links tells beside the links.
struct platform_listing_facts {
    int started;      // the directory could be opened to be listed, or is not there
    long demos;       // its entries named "*.cv", of any kind, before any failure
    int private_dir;  // an entry is named as the private directory, in any case
};

/// A listing of links also removes the temporary copies that a run cut
/// short left: regular files named exactly as temp_create names them on
/// POSIX or on Win32; silently. Only a run that holds the lock may.
#define PLATFORM_CLEAR_TEMPORARIES 1

/// Lists the directory path, number dir (below PLATFORM_LINK_DIRS) of the
/// run, in one listing: notes the regular file that each symbolic link of
/// it leads to (Win32: each reparse point, and under Wine each Linux link,
/// which its listing shows as the file it leads to: of two names of one
/// file, the one that is a link); counts its demos into *facts; and, with
/// PLATFORM_CLEAR_TEMPORARIES in flags, removes its temporary copies.
/// Other entries cost nothing more than the listing, and a link that leads
/// to nothing or to no regular file is passed over. Returns 0 (also where
/// the directory is not there), or -1 (errno) when it cannot be listed to
/// its end, or a link cannot be followed for another reason, whose name is
/// then written to failed (else it is left empty): the listing then goes
/// on to its end for the rest but the links.
int platform_links_list(const platform_operations* host, platform_links* links, int dir,
                        const char* path, int flags, platform_listing_facts* facts, char* failed,
                        size_t size);

/// The private directory beside the files of a directory, into which a
/// run takes a file before it moves or deletes it: what is in it is a
/// run's, and every run puts it back. Made when first needed, removed once
/// empty (platform_end_private).
#define PLATFORM_PRIVATE_NAME ".demosort-taken"

/// Writes to out the private path of the file at path: the private
/// directory beside it, and its own name. Returns 0, or -1 (ENAMETOOLONG)
/// when it does not fit in size.
int platform_private_path(const platform_operations* host, const char* path, char* out,
                          size_t size);

/// What platform_take_file and platform_swap_in return when the private
/// directory could not be made (errno): nothing changed.
#define PLATFORM_PRIVATE_UNMADE 2

/// Takes the file at path away to its private path, written to taken:
/// from then on no other program reaches it by its name, and what is read
/// there is what a write then acts on. Never replaces a file where the
/// file system has the no-replace rename; where it has not (sshfs), a look
/// at taken first when look_first, else a plain rename: a run that holds
/// the lock and has put back all it found in the private directory is the
/// only one to make names there. Refuses a link where the host would move
/// what it leads to in its place (ELOOP: Win32, as Wine does). Any thread
/// may call it. Returns 0, PLATFORM_PRIVATE_UNMADE, or -1 (ENAMETOOLONG
/// when the private path does not fit in size).
int platform_take_file(const platform_operations* host, const char* path, char* taken, size_t size,
                       int look_first);

/// Renames from, a private path, to to, never replacing what is at to
/// (EEXIST): by the file system's no-replace rename, else a hard link and
/// the removal of from, else (a file system with neither, such as FAT on
/// an older kernel) a look at to and then the rename, which a program
/// making to at that very moment could beat. Returns 0, or -1.
int platform_rename_noreplace(const platform_operations* host, const char* from, const char* to);

/// What platform_place_file returns when the copy is in place at to but
/// from could not be removed after it (errno): the demo exists twice.
#define PLATFORM_PLACED_TWICE 1

/// Puts the file at from, a private path, at to, never replacing what is
/// there (EEXIST): a rename, or across volumes a synced copy renamed into
/// place and then the removal of from. On failure from and to are as they
/// were. A directory at to is left alone. Returns 0,
/// PLATFORM_PLACED_TWICE, or -1 with errno set by the step that failed.
/// Any thread may call it.
int platform_place_file(const platform_operations* host, const char* from, const char* to);

/// What the moves of one run learn of its file systems, which chains of
/// writes on several threads may learn at once: whether a swap could not
/// be made for want of the calls, so that none is tried again (its writes
/// all go between the same two directories). A run starts with none.
struct platform_moves {
    std::atomic<bool> cannot_swap;
};

/// What platform_swap_in returns where the file system cannot swap.
#define PLATFORM_NO_SWAP 1

/// Puts the taken file at taken in the place of the file at saved in one
/// step, so that saved is never without a file: a second name of taken is
/// made at aside (the private path of saved), then swapped with saved.
/// Afterwards saved holds the taken file, aside what saved held, and
/// taken is still a name of the taken file, so that a run cut short
/// leaves names that tell the next run how far it came. Returns 0,
/// PLATFORM_NO_SWAP where the file system cannot swap or link (nothing
/// changed), PLATFORM_PRIVATE_UNMADE, or -1 (errno; nothing changed). Any
/// thread may call it.
int platform_swap_in(const platform_operations* host, platform_moves* moves, const char* taken,
                     const char* saved, const char* aside);

/// Undoes platform_swap_in: saved holds again what it held, and the
/// second name at aside is gone. Returns 0, or -1.
int platform_swap_back(const platform_operations* host, const char* saved, const char* aside);

/// What a file's name gets that could not be put back because another file
/// came under its name meanwhile.
#define PLATFORM_KEPT_SUFFIX ".demosort-kept"

/// Writes to kept the kept name number n of path: path and
/// PLATFORM_KEPT_SUFFIX for 1, and "-n" after it for n, the last part of
/// path cut short, at a character's start, where the name would be longer
/// than PLATFORM_NAME_BYTES. Returns 0, or -1 when it does not fit in size.
int platform_kept_name(char* kept, size_t size, const char* path, int n);

/// Puts the file at taken back at path without replacing anything; when
/// another file has come to path meanwhile, keeps it under path and
/// PLATFORM_KEPT_SUFFIX (and "-2", "-3" ... when that is there too; the
/// name cut short before them where it would be longer than
/// PLATFORM_NAME_BYTES), written to kept. Returns 0 when it is back, the
/// number of the name it is kept under when it is kept (1 for none, 2 for
/// "-2" ...), or -1 when it stays where it is. Any thread may call it.
int platform_put_back(const platform_operations* host, const char* taken, const char* path,
                      char* kept, size_t size);

/// Renames the file at path to a kept name of its own, as platform_put_back
/// names one, written to kept. Returns the number of the name, or -1.
int platform_keep_aside(const platform_operations* host, const char* path, char* kept, size_t size);

/// Removes the private directory of dir once it is empty; silently. A
/// link there is never followed: the host's remove_dir removes the entry
/// itself or nothing.
void platform_end_private(const platform_operations* host, const char* dir);

/// Deletes the file at path, which a run cut short left in a private
/// directory, never through a link: where the host would delete what a
/// link leads to (PLATFORM_WRITES_THROUGH_LINKS), a look first, and a link
/// is refused (ELOOP), to stay until a run of a host that deletes the link
/// itself. Returns 0, or -1.
int platform_delete_left(const platform_operations* host, const char* path);

/// Renames the file at from, which a run cut short left in a private
/// directory, to to, replacing what is there, and refuses a link as
/// platform_delete_left does. Returns 0, PLATFORM_OTHER_VOLUME, or -1.
int platform_rename_left(const platform_operations* host, const char* from, const char* to);

/// Makes the dry run's layer over the operations below (platform/dry.cc),
/// a table of its own: every read goes through to below, every write lands
/// in a table of the layer's, keyed as the host compares names, and the
/// reads after it see the writes as made: a file moved at its new path and
/// gone from its old one, a deleted one gone, a directory made there.
/// Nothing is written; the locks hold the descriptors that a run's would.
/// Returns it, or null without memory.
const platform_operations* platform_dry_open(const platform_operations* below);

/// Frees the dry run's layer dry, and forgets its writes.
void platform_dry_close(const platform_operations* dry);

/// Writes dir, the host's separator and name to out. Returns 0, or -1 when
/// it does not fit in size (out is then empty).
int platform_join_path(const platform_operations* host, char* out, size_t size, const char* dir,
                       const char* name);

/// Writes the directory part of path to out: "." when it has none, the
/// root itself for a file in the root. Returns 0, or -1 when it does not
/// fit in size.
int platform_directory_of(char* out, size_t size, const char* path);

/// The key of path as the host tells two names apart, never 0: path_key
/// where it ignores case (Win32), byte for byte elsewhere, where two
/// names that differ in case are two files.
uint64_t platform_names_key(const platform_operations* host, const char* path);

/// platform_path_key with the ASCII letters folded, and nothing else: what
/// POSIX keys a path by, and Win32 where it cannot fold a path.
uint64_t platform_ascii_key(const char* path);

/// The hash every key is made with (FNV-1a): its start, and the hash after
/// one more unit (a byte, or on Win32 a UTF-16 unit).
uint64_t platform_hash_start();
uint64_t platform_hash_step(uint64_t hash, unsigned unit);
