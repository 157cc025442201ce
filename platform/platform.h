// The file system operations the tool needs, one implementation per host
// (platform_posix.cc, platform_win32.cc; the threads of the work beside the
// scan are in threads.h). The operations that a test swaps for a failing or
// recording stand-in sit in one table, `platform`; the rest are plain
// functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Names and paths are UTF-8 inside the program on every host. A path
// holds at most PLATFORM_PATH_UNITS - 1 of the host's units (Win32: UTF-16
// units, the W calls' MAX_PATH; POSIX: bytes), in a buffer of
// PLATFORM_PATH_SIZE bytes; a bare name fits in PLATFORM_NAME_SIZE.
#if defined(_WIN32)
#define PLATFORM_PATH_UNITS 260
#define PLATFORM_PATH_SIZE (3 * PLATFORM_PATH_UNITS)
#define PLATFORM_NAME_SIZE (3 * 256)
#define PLATFORM_SEPARATOR '\\'
#define PLATFORM_DEFAULT_DEMO_DIR "c:\\spellen\\cavernox"
#define PLATFORM_RENAMES_FOLLOW_LINKS 1
#else
#include <climits>
#define PLATFORM_PATH_UNITS PATH_MAX
#define PLATFORM_PATH_SIZE PATH_MAX
#define PLATFORM_NAME_SIZE 260
#define PLATFORM_SEPARATOR '/'
#define PLATFORM_DEFAULT_DEMO_DIR "."
#define PLATFORM_RENAMES_FOLLOW_LINKS 0
#endif

/// Marks a hot loop to be built for the host's wider vector units as well,
/// the best picked when the program starts (where the toolchain can).
/// Not under ThreadSanitizer: the clones' resolver runs before its runtime.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PLATFORM_NO_CLONES
#endif
#endif
#if defined(__x86_64__) && defined(__linux__) && (defined(__GNUC__) || defined(__clang__)) &&      \
    !defined(PLATFORM_NO_CLONES)
#define PLATFORM_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PLATFORM_VECTOR_CLONES
#endif

/// A running search of one directory for entries named "*.cv".
struct platform_search {
    void* handle;                   // the host's search state
    char name[PLATFORM_NAME_SIZE];  // bare name of the current entry
    int exact;                      // 0 when name only approximates the entry's (Win32: half of a
                                    // UTF-16 pair, which no UTF-8 can hold)
    int type;                       // for list_start and list_next: a PLATFORM_ENTRY_ kind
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

// Every operation that fails leaves the host's reason in errno, as a
// standard error number that strerror names.
struct platform_operations {
    /// Starts a search of dir for entries whose names fit "*.cv", letters
    /// matched without regard to case, directories included; puts the first
    /// name in search->name. Returns 0, PLATFORM_SEARCH_END when nothing
    /// matches or there is no directory dir, or -1 when dir cannot be
    /// searched (the search is then already ended).
    int (*search_start)(platform_search* search, const char* dir);

    /// Puts the next matching name in search->name. Returns 0,
    /// PLATFORM_SEARCH_END when no entry is left, or -1 when the directory
    /// could not be read on.
    int (*search_next)(platform_search* search);

    /// Creates the directory path. Returns 0, or -1 on failure (it may exist).
    int (*make_dir)(const char* path);

    /// Deletes the file at path; never a directory. Returns 0, or -1.
    int (*delete_file)(const char* path);

    /// Opens path for reading with file_read when it is a regular file
    /// (never blocks on a FIFO, never opens a device, not even one that
    /// Windows finds in a name such as "nul.cv"), and fills *id unless id
    /// is null. Returns a descriptor for file_close,
    /// PLATFORM_NO_DESCRIPTORS, or -1.
    int (*open_demo)(const char* path, platform_file_id* id);

    /// The identity of the regular file at path, links followed, as it is
    /// now. Returns 0, or -1 when nothing is there or it is no regular file.
    int (*stat_demo)(const char* path, platform_file_id* id);

    /// Renames from to to, replacing a file at to in one step. Returns 0,
    /// PLATFORM_OTHER_VOLUME when the two lie on different volumes, or -1.
    int (*rename)(const char* from, const char* to);

    /// Renames from to to in one step, never replacing what is at to
    /// (errno EEXIST). Returns 0, or -1: EINVAL where the file system has
    /// no such rename (platform_rename_noreplace then does without it).
    int (*rename_noreplace)(const char* from, const char* to);

    /// Swaps the entries at a and b in one step, so that neither name is
    /// ever without a file. Returns 0, or -1: EINVAL or ENOTSUP where the
    /// file system cannot (Win32: never can), EXDEV across volumes.
    int (*exchange)(const char* a, const char* b);

    /// Makes to a second name of the file at from (a hard link), never
    /// replacing what is at to. Returns 0, or -1 (Win32: ENOTSUP).
    int (*link)(const char* from, const char* to);

    /// Removes the empty directory path. Returns 0, or -1.
    int (*remove_dir)(const char* path);

    /// Writes the target of the symbolic link at path, and its end, to out.
    /// Returns its length, or -1: EINVAL when path is no symbolic link
    /// (Win32: always), ENAMETOOLONG when it does not fit in size.
    long (*read_link)(const char* path, char* out, size_t size);

    /// What lies at path, the entry itself: a PLATFORM_ENTRY_ kind, or
    /// PLATFORM_NO_ENTRY when nothing is there (-1 when it cannot be told).
    /// Win32 also tells a Linux link under Wine, which shows as the file
    /// it leads to, by the name of what opens there.
    int (*probe)(const char* path);

    /// Starts a listing of every entry of dir but "." and "..", with its
    /// kind in search->type; puts the first in search. Returns 0,
    /// PLATFORM_SEARCH_END when dir is empty or there is no directory dir,
    /// or -1 when dir cannot be listed (the listing is then already ended).
    int (*list_start)(platform_search* search, const char* dir);

    /// Puts the next entry of the listing in search. Returns 0,
    /// PLATFORM_SEARCH_END when none is left, or -1.
    int (*list_next)(platform_search* search);

    /// Opens the file at path for reading. Returns a descriptor, or -1.
    int (*file_open_read)(const char* path);

    /// Creates a new file under a fresh name in dir with the permissions of
    /// the open file like, and writes its path to path. Returns a
    /// descriptor, or -1.
    int (*temp_create)(const char* dir, int like, char* path, size_t size);

    /// Reads up to size bytes. Returns the count, 0 at the end, or -1.
    long (*file_read)(int fd, void* buf, size_t size);

    /// Reads as file_read does, but only what memory holds already: gives
    /// PLATFORM_WOULD_WAIT instead when it would wait for a device or a
    /// server, or when the host cannot tell.
    long (*file_read_cached)(int fd, void* buf, size_t size);

    /// Writes up to size bytes. Returns the count written (maybe fewer), or -1.
    long (*file_write)(int fd, const void* buf, size_t size);

    /// Forces what was written to fd onto the disk. Returns 0, or -1.
    int (*file_sync)(int fd);

    /// The identity of the open file fd as it is now, into *id, which holds
    /// its identity as it was opened: what cannot change while a file is
    /// open a host may leave as it is (Win32: the volume). Returns 0, or -1.
    int (*file_identify)(int fd, platform_file_id* id);

    /// Closes fd. Returns 0, or -1 when the data may not have been stored.
    int (*file_close)(int fd);

    /// Forces the entries of the directory dir (names made, renamed,
    /// removed) onto the disk. Returns 0, or -1. On Win32 the rename of a
    /// copy is written through instead, and this does nothing.
    int (*sync_dir)(const char* dir);

    /// Waits until no other run holds the directory dir, then holds it until
    /// platform_release_dir or the end of the process, however it ends, so
    /// that runs on one collection take turns: runs of either host, on one
    /// machine or across a share, by a byte-range lock on one file in dir
    /// (PLATFORM_LOCK_NAME), and runs of the release before by its own way.
    /// Returns -1 when it cannot be held (the run then goes on alone), or
    /// else PLATFORM_HELD and the flags below.
    int (*hold_dir)(const char* dir);

    /// The time now in nanoseconds since 1970, by the clock that stamps files.
    long long (*clock_ns)();
};

/// The operations in use: the host's own, or a test's stand-ins.
extern platform_operations platform;

/// Ends a search that search_start began.
void platform_search_end(platform_search* search);

/// What probe returns when nothing is at the path.
#define PLATFORM_NO_ENTRY (-2)

/// Whether the file at from, moved to the path to, still opens the same
/// file: always for anything but a symbolic link, and for a link whose
/// target is absolute or leads to the same file from to's directory, a
/// relative one read from dir (the directory from was taken from).
/// Returns 0 when it does, or -1.
int platform_check_link_move(const char* from, const char* dir, const char* to);

/// The file in a held directory that runs lock; the run that holds it
/// removes it as it lets go, so that it is there only while a run is
/// about, or after a run that was cut short.
#define PLATFORM_LOCK_NAME ".demosort-lock"

/// What hold_dir returns when it holds the directory, with the flags of
/// how it came to hold it: it waited for another run; the lock file was
/// there before (a run is about, or one was cut short), or could not be
/// used.
#define PLATFORM_HELD 0
#define PLATFORM_HELD_AFTER_WAITING 1
#define PLATFORM_HELD_AFTER_ANOTHER 2

/// What hold_dir does on the host: the host's own hold_dir.
int platform_hold(const char* dir);

/// Has the host's hold_dir call note (with the directory it holds) once,
/// right before it first waits for another run; nullptr for none.
void platform_note_wait(void (*note)(const char* dir));

/// Lets go of the directory that hold_dir holds, if any, and of the
/// places that platform_hold_places holds.
void platform_release_dir();

/// For a run that writes nothing: holds as many descriptors as hold_dir
/// would hold, opened on the directory dir (POSIX: two, the lock file's and
/// the old lock's; Win32: none, as it has no limit that a run could reach),
/// so that a limit on open files meets the run as it would meet a run
/// that writes. Returns 0, or -1 (EMFILE) when they cannot all be held,
/// where hold_dir would fail.
int platform_hold_places(const char* dir);

/// Calls note with context and the identity of the regular file that each
/// symbolic link in dir leads to (Win32: each reparse point); other
/// entries cost nothing more than the listing. Returns 0 (also when there
/// is no directory dir), or -1 when dir cannot be listed to its end.
int platform_list_links(const char* dir, void (*note)(void* context, const platform_file_id* id),
                        void* context);

/// Removes from dir the temporary copies that an interrupted run of either
/// host left: regular files named exactly as temp_create names them on
/// POSIX or on Win32; silently.
void platform_clear_temporaries(const char* dir);

/// The private directory beside the files of a directory, into which a
/// run takes a file before it moves or deletes it: what is in it is a
/// run's, and every run puts it back. Made when first needed, removed once
/// empty (platform_end_private).
#define PLATFORM_PRIVATE_NAME ".demosort-taken"

/// Writes to out the private path of the file at path: the private
/// directory beside it, and its own name. Returns 0, or -1 (ENAMETOOLONG)
/// when it does not fit in size.
int platform_private_path(const char* path, char* out, size_t size);

/// Takes the file at path away to its private path, written to taken:
/// from then on no other program reaches it by its name, and what is read
/// there is what a write then acts on. Never replaces a file where the
/// file system has the no-replace rename; where it has not (sshfs), a look
/// at taken first when look_first, else a plain rename: a run that holds
/// the lock and has put back all it found in the private directory is the
/// only one to make names there. Refuses a link where the host would move
/// what it leads to in its place (ELOOP: Win32, as Wine does). Any thread
/// may call it. Returns 0, or -1 (ENAMETOOLONG when the private path does
/// not fit in size).
int platform_take_file(const char* path, char* taken, size_t size, int look_first);

/// Renames from, a private path, to to, never replacing what is at to
/// (EEXIST): by the file system's no-replace rename, else a hard link and
/// the removal of from, else (a file system with neither, such as FAT on
/// an older kernel) a look at to and then the rename, which a program
/// making to at that very moment could beat. Returns 0, or -1.
int platform_rename_noreplace(const char* from, const char* to);

/// What platform_place_file returns when the copy is in place at to but
/// from could not be removed after it (errno): the demo exists twice.
#define PLATFORM_PLACED_TWICE 1

/// Puts the file at from, a private path, at to, never replacing what is
/// there (EEXIST): a rename, or across volumes a synced copy renamed into
/// place and then the removal of from. On failure from and to are as they
/// were. A directory at to is left alone. Returns 0,
/// PLATFORM_PLACED_TWICE, or -1 with errno set by the step that failed.
/// Any thread may call it.
int platform_place_file(const char* from, const char* to);

/// Forgets what the moves of an earlier run learnt of its file systems:
/// the start of a run.
void platform_moves_begin();

/// What platform_swap_in returns where the file system cannot swap.
#define PLATFORM_NO_SWAP 1

/// Puts the taken file at taken in the place of the file at saved in one
/// step, so that saved is never without a file: a second name of taken is
/// made at aside (the private path of saved), then swapped with saved.
/// Afterwards saved holds the taken file, aside what saved held, and
/// taken is still a name of the taken file, so that a run cut short
/// leaves names that tell the next run how far it came. Returns 0,
/// PLATFORM_NO_SWAP where the file system cannot swap or link (nothing
/// changed), or -1 (errno; nothing changed). Any thread may call it.
int platform_swap_in(const char* taken, const char* saved, const char* aside);

/// Undoes platform_swap_in: saved holds again what it held, and the
/// second name at aside is gone. Returns 0, or -1.
int platform_swap_back(const char* saved, const char* aside);

/// What a file's name gets that could not be put back because another file
/// came under its name meanwhile.
#define PLATFORM_KEPT_SUFFIX ".demosort-kept"

/// Puts the file at taken back at path without replacing anything; when
/// another file has come to path meanwhile, keeps it under path and
/// PLATFORM_KEPT_SUFFIX (and "-2", "-3" ... when that is there too),
/// written to kept. Returns 0 when it is back, the number of the name it
/// is kept under when it is kept (1 for none, 2 for "-2" ...), or -1 when
/// it stays where it is. Any thread may call it.
int platform_put_back(const char* taken, const char* path, char* kept, size_t size);

/// Removes the private directory of dir once it is empty; silently.
void platform_end_private(const char* dir);

/// A hash of path, never 0, that two paths share when a file system that
/// ignores case takes them for one file: letters folded (Win32: as Windows
/// upper-cases them; POSIX: the ASCII letters, as a share from Windows
/// does). Two other paths rarely share one.
uint64_t platform_path_key(const char* path);

/// Writes dir, the host's separator and name to out. Returns 0, or -1 when
/// it does not fit in size (out is then empty).
int platform_join_path(char* out, size_t size, const char* dir, const char* name);

/// Writes the directory part of path to out: "." when it has none, the
/// root itself for a file in the root. Returns 0, or -1 when it does not
/// fit in size.
int platform_directory_of(char* out, size_t size, const char* path);

/// How many more descriptors this process can open now, counted up to
/// enough: a smaller result means the limit is that close.
int platform_spare_descriptors(int enough);

/// Whether stream is a terminal.
int platform_is_terminal(FILE* stream);

/// Writes the first len bytes of text (UTF-8) to stream as the host shows
/// text: as they are on POSIX; on Win32 in the console's own characters
/// on a console, and elsewhere in the ANSI code page, '?' for a character
/// it lacks. Returns 0, or -1.
int platform_write_text(FILE* stream, const char* text, size_t len);

/// The program's arguments in UTF-8: argv itself on POSIX; on Win32 the
/// command line's wide arguments, split as the runtime split argv.
char** platform_arguments(int argc, char** argv);

/// Keeps a window of the program's own open until Enter is pressed, where
/// the host closes it as the program ends (Windows, when started by a
/// double-click: no other process shares its console); nothing when run
/// from a console or a script, or with its input or output redirected.
void platform_keep_window();

/// Whether arg is the host's own way to ask a program for its help ("/?"
/// on Windows, where no folder has that name); none elsewhere.
int platform_is_help_switch(const char* arg);
