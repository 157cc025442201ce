// Win32 implementation of the platform operations.
#include <windows.h>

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
    return -1;
}

static void win32_search_end(platform_search* search)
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
    win32_search_end(search);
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

static FILE* win32_open_demo(const char* path)
{
    FILE* file = fopen(path, "rb");
    if (!file)
        return nullptr;
    // Names like "nul.cv" or "con.cv" open devices; only disk files count.
    HANDLE handle = (HANDLE)_get_osfhandle(_fileno(file));
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        fclose(file);
        return nullptr;
    }
    return file;
}

static int win32_rename(const char* from, const char* to)
{
    // Written through: the rename of a copy across volumes is on the disk
    // before its source is deleted. A rename within a volume is as before.
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    return GetLastError() == ERROR_NOT_SAME_DEVICE ? PLATFORM_OTHER_VOLUME : -1;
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
            return -1;
        }
        int fd = _open_osfhandle((intptr_t)handle, _O_BINARY);
        if (fd < 0) {
            CloseHandle(handle);
            DeleteFileA(path);
        }
        return fd;
    }
    return -1;
}

static long win32_file_read(int fd, void* buf, size_t size)
{
    return _read(fd, buf, (unsigned)(size > 0x40000000 ? 0x40000000 : size));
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

int platform_is_terminal(FILE* stream)
{
    return _isatty(_fileno(stream));
}

int platform_cores()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? (int)info.dwNumberOfProcessors : 1;
}

// No threads: the read-ahead, their one user, is left out here, and the
// program needs nothing that Windows XP lacks.
int platform_thread_start(void (*run)())
{
    (void)run;
    return -1;
}

void platform_thread_join_all() {}
void platform_lock() {}
void platform_unlock() {}
void platform_wait() {}
void platform_wake_all() {}

int (*platform_search_start)(platform_search*, const char*) = win32_search_start;
int (*platform_search_next)(platform_search*) = win32_search_next;
void (*platform_search_end)(platform_search*) = win32_search_end;
int (*platform_make_dir)(const char*) = win32_make_dir;
int (*platform_delete_file)(const char*) = win32_delete_file;
FILE* (*platform_open_demo)(const char*) = win32_open_demo;
int (*platform_rename)(const char*, const char*) = win32_rename;
int (*platform_file_open_read)(const char*) = win32_file_open_read;
int (*platform_temp_create)(const char*, int, char*, size_t) = win32_temp_create;
long (*platform_file_read)(int, void*, size_t) = win32_file_read;
long (*platform_file_write)(int, const void*, size_t) = win32_file_write;
int (*platform_file_sync)(int) = win32_file_sync;
int (*platform_file_close)(int) = win32_file_close;
int (*platform_sync_dir)(const char*) = win32_sync_dir;
// No read-ahead here: an open handle of its own could make the scan's replace
// or delete of that file fail (a sharing violation, or a pending delete on
// volumes without POSIX semantics), which would change what the scan does.
int (*platform_ahead_search_start)(platform_search*, const char*) = win32_search_start;
int (*platform_ahead_search_next)(platform_search*) = win32_search_next;
void (*platform_ahead_search_end)(platform_search*) = win32_search_end;
long long (*platform_prefetch_file)(const char*, long long, int) = nullptr;

void platform_use_host()
{
    platform_search_start = win32_search_start;
    platform_search_next = win32_search_next;
    platform_search_end = win32_search_end;
    platform_make_dir = win32_make_dir;
    platform_delete_file = win32_delete_file;
    platform_open_demo = win32_open_demo;
    platform_rename = win32_rename;
    platform_file_open_read = win32_file_open_read;
    platform_temp_create = win32_temp_create;
    platform_file_read = win32_file_read;
    platform_file_write = win32_file_write;
    platform_file_sync = win32_file_sync;
    platform_file_close = win32_file_close;
    platform_sync_dir = win32_sync_dir;
    platform_ahead_search_start = win32_search_start;
    platform_ahead_search_next = win32_search_next;
    platform_ahead_search_end = win32_search_end;
    platform_prefetch_file = nullptr;
}
