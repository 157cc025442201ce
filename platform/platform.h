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
#else
#include <climits>
#define PLATFORM_PATH_UNITS PATH_MAX
#define PLATFORM_PATH_SIZE PATH_MAX
#define PLATFORM_NAME_SIZE 260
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

/// A running search of one directory for entries named "*.cv".
struct platform_search {
    void* handle;                   // the host's search state
    char name[PLATFORM_NAME_SIZE];  // bare name of the current entry
    int exact;                      // 0 when name only approximates the entry's (Win32: half of a
                                    // UTF-16 pair, which no UTF-8 can hold)
};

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

    /// Renames from to to in one directory, never replacing what is at to
    /// (errno EEXIST). Returns 0, or -1.
    int (*rename_noreplace)(const char* from, const char* to);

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

/// What lies at path, asked after an open failed.
#define PLATFORM_NO_ENTRY 0  // nothing at all
#define PLATFORM_DIRECTORY 1
#define PLATFORM_SOME_ENTRY 2  // anything else, or it cannot be told

/// Returns what lies at path: one of the three above. A symbolic link
/// counts as an entry of its own, wherever it leads.
int platform_probe_path(const char* path);

/// Whether the file at from, moved to the path to, still opens the same
/// file: always for anything but a symbolic link, and for a link whose
/// target is absolute or leads to the same file from to's directory.
/// Returns 0 when it does, or -1.
int platform_check_link_move(const char* from, const char* to);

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
/// that writes.
void platform_hold_places(const char* dir);

/// Calls visit with each name in dir that ends in suffix (letters as they
/// are), until it returns nonzero. Returns 0, or -1 when dir cannot be
/// listed to its end.
int platform_list_names(const char* dir, const char* suffix, int (*visit)(const char* name));

/// Calls note with the identity of the regular file that each symbolic
/// link in dir leads to (Win32: each reparse point); other entries cost
/// nothing more than the listing. Returns 0, PLATFORM_SEARCH_END when there
/// is no directory dir, or -1 when it cannot be listed to its end.
int platform_list_links(const char* dir, void (*note)(const platform_file_id* id));

/// Removes from dir the temporary copies that an interrupted run left,
/// files named exactly as temp_create names them; silently.
void platform_clear_temporaries(const char* dir);

/// Puts the file at from in the place of the file at to without ever losing
/// either: on success from is gone and to holds its bytes; on failure both
/// are as they were (at worst from also still exists beside its copy).
/// A directory at to is left alone. Returns 0, or -1 with errno set by the
/// step that failed. Any thread may call it.
int platform_replace_file(const char* from, const char* to);

/// What a file's name gets that could not be put back because another file
/// came under its name meanwhile.
#define PLATFORM_KEPT_SUFFIX ".demosort-kept"

/// Writes to out the taken name (see platform_take_file) of the file name,
/// as seen from its directory. Returns 0, or -1 when it does not fit.
int platform_taken_name(const char* name, char* out, size_t size);

/// Takes the file at path away under its taken name, written to taken:
/// from then on no other program reaches it by its name, and what is read
/// there is what a write then acts on. Replaces nothing; any thread may
/// call it. The name is NAME.demosort-taken beside it on POSIX, and
/// .demosort-taken\NAME on Win32, where a new name in a large directory
/// costs a look through all of it (made at the first take; no link is
/// followed there, so none breaks). Returns 0, or -1 (ENAMETOOLONG when
/// the taken path does not fit in size).
int platform_take_file(const char* path, char* taken, size_t size);

/// Calls visit with the name that each file taken in dir was taken from.
/// Returns 0, or -1 when the taken files cannot be listed.
int platform_list_taken(const char* dir, int (*visit)(const char* name));

/// Tidies up after the files taken in dir are all moved, deleted or put
/// back (Win32: removes the directory they were taken into); silently.
void platform_end_taking(const char* dir);

/// Puts the file taken as taken back at path without replacing anything;
/// when another file has come to path meanwhile, keeps it under path and
/// PLATFORM_KEPT_SUFFIX (and "-2", "-3" ... when that is there too),
/// written to kept. Returns 0 when it is back, the number of the name it
/// is kept under when it is kept (1 for none, 2 for "-2" ...), or -1 when
/// it stays under its taken name. Any thread may call it.
int platform_put_back(const char* taken, const char* path, char* kept, size_t size);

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
