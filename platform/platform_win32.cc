// Win32 implementation of the platform operations.
#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

// Arguments reach main as the command line split them, as with any Win32
// console program: the runtime must not expand wildcards in them.
extern "C" {
int _dowildcard = 0;
}

// Leaves the reason for the last Win32 call's failure in errno, as the
// C runtime does for its own calls. Returns -1.
static int fail_with_last_error()
{
    static const struct {
        DWORD error;
        int number;
    } REASONS[] = {
        {ERROR_FILE_NOT_FOUND, ENOENT},      {ERROR_PATH_NOT_FOUND, ENOENT},
        {ERROR_INVALID_NAME, ENOENT},        {ERROR_ACCESS_DENIED, EACCES},
        {ERROR_SHARING_VIOLATION, EACCES},   {ERROR_LOCK_VIOLATION, EACCES},
        {ERROR_WRITE_PROTECT, EACCES},       {ERROR_ALREADY_EXISTS, EEXIST},
        {ERROR_FILE_EXISTS, EEXIST},         {ERROR_DISK_FULL, ENOSPC},
        {ERROR_HANDLE_DISK_FULL, ENOSPC},    {ERROR_NOT_SAME_DEVICE, EXDEV},
        {ERROR_TOO_MANY_OPEN_FILES, EMFILE}, {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
        {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    };
    DWORD error = GetLastError();
    errno = EIO;
    for (const auto& reason : REASONS) {
        if (reason.error == error)
            errno = reason.number;
    }
    return -1;
}

static int copy_found_name(platform_search* search, const WIN32_FIND_DATAA* data)
{
    size_t len = strlen(data->cFileName);
    if (len >= sizeof search->name)
        return -1;
    memcpy(search->name, data->cFileName, len + 1);
    return 0;
}

static int win32_search_next(platform_search* search)
{
    WIN32_FIND_DATAA data;
    while (FindNextFileA((HANDLE)search->handle, &data)) {
        if (copy_found_name(search, &data) == 0)
            return 0;
    }
    if (GetLastError() == ERROR_NO_MORE_FILES)
        return PLATFORM_SEARCH_END;
    return fail_with_last_error();
}

void platform_search_end(platform_search* search)
{
    if (search->handle)
        FindClose((HANDLE)search->handle);
    search->handle = nullptr;
}

static int win32_search_start(platform_search* search, const char* dir)
{
    // The file system's own matching decides what fits "*.cv".
    char pattern[PLATFORM_PATH_SIZE];
    WIN32_FIND_DATAA data;
    search->handle = nullptr;
    search->name[0] = '\0';
    if (platform_join_path(pattern, sizeof pattern, dir, "*.cv") != 0)
        return -1;
    HANDLE handle = FindFirstFileA(pattern, &data);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    search->handle = handle;
    if (copy_found_name(search, &data) == 0 || win32_search_next(search) == 0)
        return 0;
    platform_search_end(search);
    return -1;
}

static int win32_make_dir(const char* path)
{
    return CreateDirectoryA(path, nullptr) ? 0 : -1;
}

static int win32_delete_file(const char* path)
{
    return remove(path) == 0 ? 0 : -1;  // DeleteFileA: never a directory
}

// FILETIME counts 100 ns from 1601, 11644473600 seconds before 1970.
#define FILETIME_1970 116444736000000000LL

// The identity of the open disk file handle into *id. Returns 0, or -1.
static int identify_handle(HANDLE handle, platform_file_id* id)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return -1;
    // Windows keeps no time of the entry's last change here: the
    // contents' time stands for both.
    long long ticks = (long long)(((unsigned long long)info.ftLastWriteTime.dwHighDateTime << 32) |
                                  info.ftLastWriteTime.dwLowDateTime);
    long long written = (ticks - FILETIME_1970) * 100;
    id->device = info.dwVolumeSerialNumber;
    id->inode = ((unsigned long long)info.nFileIndexHigh << 32) | info.nFileIndexLow;
    id->size = (long long)(((unsigned long long)info.nFileSizeHigh << 32) | info.nFileSizeLow);
    id->modified_ns = written;
    id->changed_ns = written;
    id->linked = 0;  // telling a link would cost a call of its own
    return 0;
}

static int win32_open_demo(const char* path, platform_file_id* id)
{
    int fd = _open(path, _O_RDONLY | _O_BINARY);
    if (fd < 0)
        return errno == EMFILE ? PLATFORM_NO_DESCRIPTORS : -1;
    // Names like "nul.cv" or "con.cv" open devices; only disk files count.
    HANDLE handle = (HANDLE)_get_osfhandle(fd);
    platform_file_id own;
    if (GetFileType(handle) != FILE_TYPE_DISK || identify_handle(handle, id ? id : &own) != 0) {
        _close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

static int win32_identify(int fd, platform_file_id* id)
{
    return identify_handle((HANDLE)_get_osfhandle(fd), id);
}

static int win32_stat_demo(const char* path, platform_file_id* id)
{
    int fd = win32_open_demo(path, id);
    if (fd < 0)
        return -1;
    _close(fd);
    return 0;
}

static long long win32_clock_ns()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    long long ticks =
        (long long)(((unsigned long long)now.dwHighDateTime << 32) | now.dwLowDateTime);
    return (ticks - FILETIME_1970) * 100;
}

int platform_probe_path(const char* path)
{
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PLATFORM_NO_ENTRY
                                                                              : PLATFORM_SOME_ENTRY;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return PLATFORM_SOME_ENTRY;  // a link, wherever it leads
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PLATFORM_DIRECTORY : PLATFORM_SOME_ENTRY;
}

int platform_check_link_move(const char* from, const char* to)
{
    // Windows XP resolves no symbolic link to a file, and later Windows
    // makes them only for administrators: a demo is moved as it is.
    (void)from;
    (void)to;
    return 0;
}

static int win32_rename(const char* from, const char* to)
{
    // Written through: the rename of a copy across volumes is on the disk
    // before its source is deleted. A rename within a volume is as before.
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    DWORD error = GetLastError();
    if (error == ERROR_NOT_SAME_DEVICE)
        return PLATFORM_OTHER_VOLUME;
    // A directory in the way is denied access; say what is in the way.
    DWORD attributes = GetFileAttributesA(to);
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EISDIR;
        return -1;
    }
    SetLastError(error);
    return fail_with_last_error();
}

static int win32_file_open_read(const char* path)
{
    return _open(path, _O_RDONLY | _O_BINARY);
}

static int win32_temp_create(const char* dir, int like, char* path, size_t size)
{
    (void)like;  // Windows keeps no permission bits to copy
    static unsigned serial = 0;
    for (int attempt = 0; attempt < 100; attempt++) {
        char name[64];
        snprintf(name, sizeof name, ".demosort-%lu-%u.tmp", (unsigned long)GetCurrentProcessId(),
                 serial++);
        if (platform_join_path(path, size, dir, name) != 0)
            return -1;
        HANDLE handle = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return fail_with_last_error();
        }
        int fd = _open_osfhandle((intptr_t)handle, _O_BINARY);
        if (fd < 0) {
            CloseHandle(handle);
            DeleteFileA(path);
        }
        return fd;
    }
    errno = EEXIST;
    return -1;
}

static long win32_file_read(int fd, void* buf, size_t size)
{
    return _read(fd, buf, (unsigned)(size > 0x40000000 ? 0x40000000 : size));
}

// Windows tells no read that would wait.
static long win32_read_cached(int fd, void* buf, size_t size)
{
    (void)fd;
    (void)buf;
    (void)size;
    return PLATFORM_WOULD_WAIT;
}

static long win32_file_write(int fd, const void* buf, size_t size)
{
    return _write(fd, buf, (unsigned)(size > 0x40000000 ? 0x40000000 : size));
}

static int win32_file_sync(int fd)
{
    return _commit(fd) == 0 ? 0 : -1;  // FlushFileBuffers
}

static int win32_file_close(int fd)
{
    return _close(fd) == 0 ? 0 : -1;
}

static int win32_sync_dir(const char* dir)
{
    (void)dir;  // the rename wrote through; a directory cannot be flushed here
    return 0;
}

#define LOCK_NAME ".demosort-lock"

static HANDLE held_dir = INVALID_HANDLE_VALUE;

static int win32_hold_dir(const char* dir)
{
    // A lock file that no other run can open while this one has it, and
    // that goes when this run lets go or ends, however it ends.
    char path[PLATFORM_PATH_SIZE];
    if (platform_join_path(path, sizeof path, dir, LOCK_NAME) != 0)
        return -1;
    int waited = 0;
    for (int denied = 0;;) {
        HANDLE handle = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            held_dir = handle;
            return waited;
        }
        // Another run has it. While that run lets go, the file is being
        // deleted and denies access for a moment; so does a folder that
        // may not be written to, which is given up after a few seconds.
        DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION && !(error == ERROR_ACCESS_DENIED && ++denied < 100))
            return -1;
        waited = 1;
        Sleep(50);
    }
}

void platform_release_dir()
{
    if (held_dir != INVALID_HANDLE_VALUE)
        CloseHandle(held_dir);
    held_dir = INVALID_HANDLE_VALUE;
}

// Names that win32_temp_create makes: ".demosort-PID-SERIAL.tmp".
static int is_temporary_name(const char* name)
{
    static const char PREFIX[] = ".demosort-";
    if (strncmp(name, PREFIX, sizeof PREFIX - 1) != 0)
        return 0;
    const char* c = name + sizeof PREFIX - 1;
    for (int part = 0; part < 2; part++) {
        const char* digits = c;
        while (*c >= '0' && *c <= '9')
            c++;
        if (c == digits || *c != (part == 0 ? '-' : '.'))
            return 0;
        c++;
    }
    return strcmp(c, "tmp") == 0;
}

void platform_clear_temporaries(const char* dir)
{
    char pattern[PLATFORM_PATH_SIZE];
    WIN32_FIND_DATAA data;
    if (platform_join_path(pattern, sizeof pattern, dir, ".demosort-*.tmp") != 0)
        return;
    HANDLE handle = FindFirstFileA(pattern, &data);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    do {
        char path[PLATFORM_PATH_SIZE];
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            is_temporary_name(data.cFileName) &&
            platform_join_path(path, sizeof path, dir, data.cFileName) == 0)
            DeleteFileA(path);
    } while (FindNextFileA(handle, &data));
    FindClose(handle);
}

int platform_is_terminal(FILE* stream)
{
    return _isatty(_fileno(stream));
}

// In the order of the table's declaration.
#define WIN32_OPERATIONS                                                                           \
    {                                                                                              \
        win32_search_start, win32_search_next, win32_make_dir, win32_delete_file, win32_open_demo, \
            win32_stat_demo, win32_rename, win32_file_open_read, win32_temp_create,                \
            win32_file_read, win32_read_cached, win32_file_write, win32_file_sync, win32_identify, \
            win32_file_close, win32_sync_dir, win32_hold_dir, win32_clock_ns,                      \
    }

const platform_operations platform_host = WIN32_OPERATIONS;
platform_operations platform = WIN32_OPERATIONS;

void platform_use_host()
{
    platform = platform_host;
}
