// The file system operations the tool needs. One implementation per host
// (platform_posix.cc, platform_win32.cc); each operation is a function
// pointer, so a test can swap any one of them for a failing stand-in.
#pragma once

#include <cstddef>
#include <cstdio>

#if defined(_WIN32)
#define PLATFORM_PATH_SIZE 260
#define PLATFORM_SEPARATOR '\\'
#define PLATFORM_DEFAULT_DEMO_DIR "c:\\spellen\\cavernox"
#else
#include <climits>
#define PLATFORM_PATH_SIZE PATH_MAX
#define PLATFORM_SEPARATOR '/'
#define PLATFORM_DEFAULT_DEMO_DIR "."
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

/// Room for one bare entry name, terminator included.
#define PLATFORM_NAME_SIZE 260

/// Result of platform_rename when the two paths lie on different volumes.
#define PLATFORM_OTHER_VOLUME 1

/// Result of an open that failed for want of a descriptor.
#define PLATFORM_NO_DESCRIPTORS (-2)

// Every operation that fails leaves the host's reason in errno, as a
// standard error number that strerror names.

/// A running search of one directory for entries named "*.cv".
struct platform_search {
    void* handle;                   // the host's search state
    char name[PLATFORM_NAME_SIZE];  // bare name of the current entry
};

/// Starts a search of dir for entries whose names fit "*.cv", letters
/// matched without regard to case, directories included; puts the first
/// name in search->name. Returns 0, or -1 when nothing matches or dir
/// cannot be searched (the search is then already ended).
extern int (*platform_search_start)(platform_search* search, const char* dir);

/// Result of platform_search_next when no entry is left.
#define PLATFORM_SEARCH_END 1

/// Puts the next matching name in search->name. Returns 0,
/// PLATFORM_SEARCH_END when no entry is left, or -1 when the directory
/// could not be read on.
extern int (*platform_search_next)(platform_search* search);

/// Ends a search that platform_search_start began.
extern void (*platform_search_end)(platform_search* search);

/// Creates the directory path. Returns 0, or -1 on failure (it may exist).
extern int (*platform_make_dir)(const char* path);

/// Deletes the file at path; never a directory. Returns 0, or -1 on failure.
extern int (*platform_delete_file)(const char* path);

/// What tells one file from another and shows that it changed: device and
/// inode (on Win32 the volume and the file index), size, and the times of
/// the last change to its contents and to its entry, in nanoseconds; and
/// whether the path was a symbolic link to it.
struct platform_file_id {
    unsigned long long device;
    unsigned long long inode;
    long long size;
    long long modified_ns;
    long long changed_ns;
    int linked;
};

/// Opens path for reading with platform_file_read when it is a regular file
/// (never blocks on a FIFO or device), and fills *id unless id is null
/// (linked only where the host tells a link at no cost: POSIX). Returns a
/// descriptor for platform_file_close, or -1.
extern int (*platform_open_demo)(const char* path, platform_file_id* id);

/// What lies at path, asked after an open failed.
#define PLATFORM_NO_ENTRY 0  // nothing at all
#define PLATFORM_DIRECTORY 1
#define PLATFORM_SOME_ENTRY 2  // anything else, or it cannot be told

/// Returns what lies at path: one of the three above. A symbolic link
/// counts as an entry of its own, wherever it leads.
extern int (*platform_probe_path)(const char* path);

/// Whether the file at from, moved to the path to, still opens the same
/// file: always for anything but a symbolic link, and for a link whose
/// target is absolute or leads to the same file from to's directory.
/// Returns 0 when it does, or -1.
extern int (*platform_check_link_move)(const char* from, const char* to);

/// Renames from to to, replacing a file at to in one step. Returns 0,
/// PLATFORM_OTHER_VOLUME when the two lie on different volumes, or -1.
extern int (*platform_rename)(const char* from, const char* to);

/// Opens the file at path for reading. Returns a descriptor, or -1.
extern int (*platform_file_open_read)(const char* path);

/// Creates a new file under a fresh name in dir with the permissions of the
/// open file like, and writes its path to path. Returns a descriptor, or -1.
extern int (*platform_temp_create)(const char* dir, int like, char* path, size_t size);

/// Reads up to size bytes. Returns the count, 0 at the end, or -1.
extern long (*platform_file_read)(int fd, void* buf, size_t size);

/// Writes up to size bytes. Returns the count written (maybe fewer), or -1.
extern long (*platform_file_write)(int fd, const void* buf, size_t size);

/// Forces what was written to fd onto the disk. Returns 0, or -1.
extern int (*platform_file_sync)(int fd);

/// Closes fd. Returns 0, or -1 when the data may not have been stored.
extern int (*platform_file_close)(int fd);

/// Forces the entries of the directory dir (names made, renamed, removed)
/// onto the disk. Returns 0, or -1. On Win32 the rename of a copy is
/// written through instead, and this does nothing.
extern int (*platform_sync_dir)(const char* dir);

/// Waits until no other run holds the directory dir, then holds it until
/// platform_release_dir or the end of the process, however it ends, so
/// that runs on one collection take turns. Returns 0 when it was free, 1
/// after waiting for another run, or -1 when it cannot be held (the run
/// then goes on alone).
extern int (*platform_hold_dir)(const char* dir);

/// Lets go of the directory that platform_hold_dir holds, if any.
extern void (*platform_release_dir)();

/// Removes from dir the temporary copies that an interrupted run left,
/// files named exactly as platform_temp_create names them; silently.
extern void (*platform_clear_temporaries)(const char* dir);

/// How many more descriptors this process can open now, counted up to
/// enough: a smaller result means the limit is that close.
int platform_spare_descriptors(int enough);

/// Whether stream is a terminal.
int platform_is_terminal(FILE* stream);

/// Writes before, then text (a name or a path), then after, to stream. On a
/// terminal each control byte (0x01 to 0x1F, 0x7F) of text shows as '?', so
/// that no name can drive the terminal; anywhere else every byte goes out
/// as it is. Before a line on standard error, standard output is flushed.
void platform_put_name(FILE* stream, const char* before, const char* text, const char* after);

/// The identity of the regular file at path, links followed, as it is
/// now. Returns 0, or -1 when nothing is there or it is no regular file.
extern int (*platform_stat_demo)(const char* path, platform_file_id* id);

/// The time now in nanoseconds since 1970, by the clock that stamps files.
extern long long (*platform_clock_ns)();

/// The read-ahead's own calls, apart from the scan's so that each can be
/// swapped alone: a search like platform_search_start and its next and end;
/// an open like platform_open_demo, which fails with PLATFORM_NO_DESCRIPTORS
/// when the process has no descriptor left (else -1); a read like
/// platform_file_read; the identity of an open file as it is now (0, or
/// -1); and a close. Null on a host where the read-ahead is left out.
extern int (*platform_ahead_search_start)(platform_search* search, const char* dir);
extern int (*platform_ahead_search_next)(platform_search* search);
extern void (*platform_ahead_search_end)(platform_search* search);
extern int (*platform_ahead_open_demo)(const char* path, platform_file_id* id);
extern long (*platform_ahead_read)(int fd, void* buf, size_t size);

/// A read like platform_ahead_read but only of what memory holds already:
/// gives PLATFORM_WOULD_WAIT instead when it would wait for a device or a
/// server, or when the host cannot tell. Null where the host has none.
#define PLATFORM_WOULD_WAIT (-3)
extern long (*platform_ahead_read_cached)(int fd, void* buf, size_t size);
extern int (*platform_ahead_identify)(int fd, platform_file_id* id);
extern int (*platform_ahead_close)(int fd);

/// The cores this process may run on, at least 1.
int platform_cores();

/// Threads for work beside the scan, at most PLATFORM_THREADS at a time, and
/// the one lock they share with it, with PLATFORM_CHANNELS wake-ups, each
/// for one kind of waiter. On a host without threads for this (Win32: see
/// platform_ahead_open_demo) none ever starts.
#define PLATFORM_THREADS 32
#define PLATFORM_CHANNELS 2

/// Starts run on a new thread with a small stack. Returns 0, or -1 when
/// none can be had. Called by one thread at a time.
int platform_thread_start(void (*run)());

/// Waits until every thread started has ended.
void platform_thread_join_all();

/// Takes and gives back the shared lock.
void platform_lock();
void platform_unlock();

/// Gives back the lock, waits for platform_wake_all on channel, and takes
/// it again.
void platform_wait(int channel);

/// Wakes every thread in platform_wait on channel.
void platform_wake_all(int channel);

/// Puts the file at from in the place of the file at to without ever losing
/// either: on success from is gone and to holds its bytes; on failure both
/// are as they were (at worst from also still exists beside its copy).
/// A directory at to is left alone. Returns 0, or -1 with errno set by the
/// step that failed.
int platform_replace_file(const char* from, const char* to);

/// Writes dir, the host's separator and name to out. Returns 0, or -1 when
/// it does not fit in size (out is then empty).
int platform_join_path(char* out, size_t size, const char* dir, const char* name);

/// Puts every operation back to the host's own implementation.
void platform_use_host();
