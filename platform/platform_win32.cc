// Win32 implementation of the platform operations, from what Windows XP
// has: the W calls, and a few of ntdll's.
#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console_win32.h"
#include "platform/platform.h"

// Leaves the reason for the last Win32 call's failure in errno, as the
// C runtime does for its own calls: only numbers that its strerror names
// (ELOOP, which msvcrt calls "Unknown error", is set apart from this, and
// said by report_reason). Returns -1.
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

// Paths and names are UTF-8 inside the program and UTF-16 in the W calls,
// which every Windows has: a name is handled by its own characters,
// whatever the code page.
struct wide_path {
    WCHAR units[MAX_PATH];
};

// The path in the form the W calls take, into *wide. Returns 0, or -1 with
// errno (and the last error) set: ENAMETOOLONG when it is too long for
// them.
static int to_wide(const char* path, wide_path* wide)
{
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide->units, MAX_PATH) > 0)
        return 0;
    int too_long = GetLastError() == ERROR_INSUFFICIENT_BUFFER;
    SetLastError(too_long ? ERROR_FILENAME_EXCED_RANGE : ERROR_INVALID_NAME);
    errno = too_long ? ENAMETOOLONG : ENOENT;
    return -1;
}

// Text upper-cased as Windows compares names, into upper (MAX_PATH units).
// Returns the units, or 0 when it cannot be.
static int upper_case(const WCHAR* text, int units, WCHAR* upper)
{
    return units > 0 && units <= MAX_PATH
               ? LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, text, units, upper, MAX_PATH)
               : 0;
}

// Whether error and the entry at wide tell a directory in the way, which
// Windows denies access to: said as EISDIR.
static int denied_as_directory(DWORD error, const wide_path* wide)
{
    DWORD attributes = GetFileAttributesW(wide->units);
    return error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

#define SHARE_ALL (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)

// What ntdll tells of files, in the calls that every Windows NT has and no
// import library of the runtime: bound by name once, whichever thread asks
// first. Laid out as Windows lays them out: fields that no code here reads
// hold their places.
struct io_status {
    union {
        LONG status;
        void* pointer;  // cppcheck-suppress unusedStructMember
    };
    ULONG_PTR information;
};
struct network_open_information {
    LARGE_INTEGER creation, access, write, change, allocation, end;
    ULONG attributes;
};
struct unicode_string {
    USHORT length;
    USHORT maximum_length;
    PWSTR buffer;
};
struct object_attributes {
    ULONG length;
    HANDLE root;
    unicode_string* name;  // cppcheck-suppress unusedStructMember
    ULONG attributes;
    void* security;  // cppcheck-suppress unusedStructMember
    void* quality;   // cppcheck-suppress unusedStructMember
};
#define FILE_INTERNAL_INFORMATION 6
#define FILE_NAME_INFORMATION 9
#define FILE_RENAME_INFORMATION 10
#define FILE_LINK_INFORMATION 11
#define FILE_DISPOSITION_INFORMATION 13
#define FILE_NETWORK_OPEN_INFORMATION 34
#define FILE_ID_BOTH_DIRECTORY_INFORMATION 37
#define OBJ_CASE_INSENSITIVE 0x40
#define STATUS_NO_MORE_FILES ((LONG)0x80000006L)
#define STATUS_NO_SUCH_FILE ((LONG)0xC000000FL)
#define STATUS_NOT_IMPLEMENTED ((LONG)0xC0000002L)

// The bindings, each null where a host lacks it.
static struct {
    LONG(WINAPI* query_file)(HANDLE, io_status*, void*, ULONG, int);
    LONG(WINAPI* set_file)(HANDLE, io_status*, void*, ULONG, int);
    ULONG(WINAPI* status_to_error)(LONG);
    LONG(WINAPI* query_directory)
    (HANDLE, HANDLE, void*, void*, io_status*, void*, ULONG, int, BOOLEAN, void*, BOOLEAN);
    LONG(WINAPI* query_attributes)(object_attributes*, network_open_information*);
    BOOLEAN(WINAPI* to_nt_path)(PCWSTR, unicode_string*, PWSTR*, void*);
    void(WINAPI* free_string)(unicode_string*);
} nt;

// Binds the one call named name into *slot.
template <typename F>
static void bind(HMODULE module, F* slot, const char* name)
{
    *slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The lock of the cache of directories (below).
static CRITICAL_SECTION cache_lock;

static void make_ready_once()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    bind(ntdll, &nt.query_file, "NtQueryInformationFile");
    bind(ntdll, &nt.set_file, "NtSetInformationFile");
    bind(ntdll, &nt.status_to_error, "RtlNtStatusToDosError");
    bind(ntdll, &nt.query_directory, "NtQueryDirectoryFile");
    bind(ntdll, &nt.query_attributes, "NtQueryFullAttributesFile");
    bind(ntdll, &nt.to_nt_path, "RtlDosPathNameToNtPathName_U");
    bind(ntdll, &nt.free_string, "RtlFreeUnicodeString");
    InitializeCriticalSection(&cache_lock);
}

// Made once without the runtime's guarded statics, which would bring a
// threads library that calls what Windows XP lacks.
static void make_ready()
{
    static volatile LONG ready;  // 0: not yet, 1: being made, 2: made
    if (InterlockedCompareExchange(&ready, 2, 2) == 2)
        return;
    if (InterlockedCompareExchange(&ready, 1, 0) == 0) {
        make_ready_once();
        InterlockedExchange(&ready, 2);
        return;
    }
    while (InterlockedCompareExchange(&ready, 2, 2) != 2)
        Sleep(0);
}

// Leaves the Win32 error of an NT status in errno. Returns -1.
static int fail_with_status(LONG status)
{
    SetLastError(nt.status_to_error ? nt.status_to_error(status) : ERROR_GEN_FAILURE);
    return fail_with_last_error();
}

static size_t win32_path_units(const platform_operations* /*host*/, const char* text)
{
    // A character of four UTF-8 bytes takes two UTF-16 units, any other one.
    size_t units = 0;
    for (const char* c = text; *c; c++) {
        unsigned char byte = (unsigned char)*c;
        units += (byte & 0xC0) == 0x80 ? 0 : byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

static uint64_t win32_path_key(const platform_operations* /*host*/, const char* path)
{
    // Upper-cased as Windows compares names; a path the W calls cannot
    // take keeps its bytes, the ASCII letters folded.
    WCHAR wide[MAX_PATH], upper[MAX_PATH];
    int folded = upper_case(wide, MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, MAX_PATH), upper);
    if (folded <= 0)
        return platform_ascii_key(path);
    uint64_t hash = platform_hash_start();
    for (int i = 0; i < folded && upper[i]; i++)
        hash = platform_hash_step(hash, upper[i]);
    return hash ? hash : 1;
}

// The entry's name, units long, into search->name in UTF-8. Half of a
// UTF-16 pair, which Windows allows in a name, has no UTF-8: it shows as
// '?' (never as a letter, which could name another file), and the name is
// marked inexact, so that no file is opened by it. So is a name that holds
// U+FFFD: Wine gives it for each byte of a Linux name that is no UTF-8, so
// that "caf\xe9" and "caf\xe8" come out as one name, which opens neither
// or the other's file. A name of Windows' own with that character is left
// alone as well.
static int copy_found_name(platform_search* search, const WCHAR* from, size_t units)
{
    WCHAR name[MAX_PATH];
    int exact = 1;
    size_t i = 0;
    for (; i < MAX_PATH - 1 && i < units; i++) {
        WCHAR c = from[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < MAX_PATH - 1 && i + 1 < units &&
            from[i + 1] >= 0xDC00 && from[i + 1] <= 0xDFFF) {
            name[i] = c;
            name[i + 1] = from[i + 1];
            i++;
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            c = L'?';
            exact = 0;
        }
        if (c == 0xFFFD)
            exact = 0;
        name[i] = c;
    }
    if (i < units)
        return -1;  // longer than a name can be
    name[i] = 0;
    if (WideCharToMultiByte(CP_UTF8, 0, name, -1, search->name, (int)sizeof search->name, nullptr,
                            nullptr) <= 0)
        return -1;
    search->exact = exact;
    return 0;
}

static int win32_make_dir(const platform_operations* /*host*/, const char* path)
{
    wide_path wide;
    return to_wide(path, &wide) != 0               ? -1
           : CreateDirectoryW(wide.units, nullptr) ? 0
                                                   : fail_with_last_error();
}

static int win32_delete_file(const platform_operations* /*host*/, const char* path)
{
    wide_path wide;  // DeleteFileW removes no directory
    return to_wide(path, &wide) != 0 ? -1 : DeleteFileW(wide.units) ? 0 : fail_with_last_error();
}

// FILETIME counts 100 ns from 1601, 11644473600 seconds before 1970.
#define FILETIME_1970 116444736000000000LL

static long long ns_of(long long ticks)
{
    return (ticks - FILETIME_1970) * 100;
}

// Whether the last part of path is a name that Windows takes for a device
// whatever its extension ("nul.cv", "com1.cv", "con .cv"): a file of that
// name, made on a share or by another system, would open the device.
static int is_device_name(const char* path)
{
    const char* name = path;
    for (const char* c = path; *c; c++) {
        if (*c == '\\' || *c == '/' || *c == ':')
            name = c + 1;
    }
    size_t len = strcspn(name, ".");
    while (len > 0 && name[len - 1] == ' ')
        len--;
    static const char* const DEVICES[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : DEVICES) {
        if (len == strlen(device) && _strnicmp(name, device, len) == 0)
            return 1;
    }
    // COM0 to COM9 and LPT0 to LPT9, and with a superscript 1, 2 or 3
    // (U+00B9, U+00B2, U+00B3).
    if ((len != 4 && len != 5) ||
        (_strnicmp(name, "COM", 3) != 0 && _strnicmp(name, "LPT", 3) != 0))
        return 0;
    unsigned char last = (unsigned char)name[len - 1];
    if (len == 4)
        return last >= '0' && last <= '9';
    return (unsigned char)name[3] == 0xC2 && (last == 0xB9 || last == 0xB2 || last == 0xB3);
}

// An entry of a listing as NtQueryDirectoryFile gives it
// (FileIdBothDirectoryInformation, which every Windows NT from XP on has):
// laid out as Windows lays it out.
struct id_both_entry {
    ULONG next;
    ULONG index;  // cppcheck-suppress unusedStructMember
    LARGE_INTEGER creation, access, write, change, end, allocation;
    ULONG attributes;
    ULONG name_length;  // in bytes
    ULONG ea_size;      // cppcheck-suppress unusedStructMember
    CCHAR short_length;
    WCHAR short_name[12];
    LARGE_INTEGER id;
    WCHAR name[1];
};

// A search or a listing: the open directory and a block of its entries,
// taken one by one, whether only "*.cv" names count.
struct listing {
    HANDLE dir;
    int demos_only;
    int restart;  // the next query is the first
    ULONG at;     // offset of the next entry in block
    ULONG used;   // bytes of block filled, 0 when it is used up
    alignas(8) unsigned char block[32 * 1024];
};

// Whether name, units long, fits "*.cv", letters matched without regard to
// case, as the file system matches that pattern.
static int fits_demo_pattern(const WCHAR* name, size_t units)
{
    return units >= 3 && name[units - 3] == L'.' && (name[units - 2] | 0x20) == L'c' &&
           (name[units - 1] | 0x20) == L'v';
}

// The next entry of a search or a listing alike.
static int win32_search_next(const platform_operations* /*host*/, platform_search* search)
{
    listing* l = static_cast<listing*>(search->handle);
    for (;;) {
        if (l->used == 0) {
            io_status io;
            LONG status =
                nt.query_directory
                    ? nt.query_directory(l->dir, nullptr, nullptr, nullptr, &io, l->block,
                                         sizeof l->block, FILE_ID_BOTH_DIRECTORY_INFORMATION, FALSE,
                                         nullptr, (BOOLEAN)l->restart)
                    : STATUS_NOT_IMPLEMENTED;
            l->restart = 0;
            if (status == STATUS_NO_MORE_FILES || status == STATUS_NO_SUCH_FILE)
                return PLATFORM_SEARCH_END;
            if (status < 0)
                return fail_with_status(status);
            l->at = 0;
            l->used = io.information > 0 ? (ULONG)io.information : (ULONG)sizeof l->block;
        }
        const id_both_entry* e = reinterpret_cast<const id_both_entry*>(l->block + l->at);
        l->at = e->next ? l->at + e->next : 0;
        if (e->next == 0)
            l->used = 0;
        size_t units = e->name_length / sizeof(WCHAR);
        const WCHAR* n = e->name;
        int dot = n[0] == L'.' && (units == 1 || (units == 2 && n[1] == L'.'));
        if (dot || (l->demos_only && !fits_demo_pattern(n, units)) ||
            copy_found_name(search, n, units) != 0)
            continue;
        search->type = (e->attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? PLATFORM_ENTRY_LINK
                       : (e->attributes & FILE_ATTRIBUTE_DIRECTORY)   ? PLATFORM_ENTRY_DIRECTORY
                                                                      : PLATFORM_ENTRY_FILE;
        search->file_id = (unsigned long long)e->id.QuadPart;
        search->file_id_known = 1;
        return 0;
    }
}
#define win32_list_next win32_search_next

static void win32_search_end(const platform_operations* /*host*/, platform_search* search)
{
    listing* l = static_cast<listing*>(search->handle);
    if (l) {
        CloseHandle(l->dir);
        free(l);
    }
    search->handle = nullptr;
}

// Starts a search (demos_only: of "*.cv" names) or a listing of dir.
static int start_listing(platform_search* search, const char* dir, int demos_only)
{
    make_ready();
    search->handle = nullptr;
    search->name[0] = '\0';
    search->exact = 1;
    search->type = PLATFORM_ENTRY_UNKNOWN;
    search->file_id_known = 0;
    wide_path wide;
    if (to_wide(dir, &wide) != 0)
        return errno == ENAMETOOLONG ? -1 : PLATFORM_SEARCH_END;
    HANDLE handle = CreateFileW(wide.units, FILE_LIST_DIRECTORY | SYNCHRONIZE, SHARE_ALL, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // No such directory (or file) ends it, as ENOENT and ENOTDIR do on
    // POSIX; so does a file, which opens as well.
    DWORD error = GetLastError();
    if (handle == INVALID_HANDLE_VALUE)
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                       error == ERROR_INVALID_NAME || error == ERROR_DIRECTORY
                   ? PLATFORM_SEARCH_END
                   : fail_with_last_error();
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(handle);
        return PLATFORM_SEARCH_END;
    }
    listing* l = static_cast<listing*>(malloc(sizeof(listing)));
    if (!l) {
        CloseHandle(handle);
        errno = ENOMEM;
        return -1;
    }
    l->dir = handle;
    l->demos_only = demos_only;
    l->restart = 1;
    l->at = l->used = 0;
    search->handle = l;
    int result = win32_search_next(nullptr, search);
    if (result != 0) {
        int failure = errno;
        win32_search_end(nullptr, search);
        errno = failure;
    }
    return result;
}

static int win32_search_start(const platform_operations* /*host*/, platform_search* search,
                              const char* dir)
{
    return start_listing(search, dir, 1);
}

static int win32_list_start(const platform_operations* /*host*/, platform_search* search,
                            const char* dir)
{
    return start_listing(search, dir, 0);
}

// The name of the file open as handle, from its volume's root, into name
// (MAX_PATH units), upper-cased as Windows compares names. Returns 0, or
// -1 when the host cannot tell it.
static int name_of_handle(HANDLE handle, WCHAR* name)
{
    make_ready();
    struct {
        ULONG length;
        WCHAR name[MAX_PATH];
    } info;
    io_status io;
    if (!nt.query_file ||
        nt.query_file(handle, &io, &info, sizeof info, FILE_NAME_INFORMATION) < 0 ||
        info.length >= sizeof info.name)
        return -1;
    int units = (int)(info.length / sizeof(WCHAR));
    if (units == 0 || units >= MAX_PATH || upper_case(info.name, units, name) != units)
        return -1;
    name[units] = 0;
    return 0;
}

// The name of what opens at the wide path wide, as name_of_handle gives it.
static int name_at(const wide_path* wide, WCHAR* name)
{
    HANDLE handle =
        CreateFileW(wide->units, FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    int result = name_of_handle(handle, name);
    CloseHandle(handle);
    return result;
}

// What the host tells of the directories that demos are opened and probed
// in, each asked once, since a run's files lie in few of them and on some
// hosts (Wine) telling a volume costs a walk through the directories
// above: the serial number of its volume, and its name as name_at gives
// it. A file in a directory lies on its volume unless it is a link, which
// is asked on its own.
#define DIRECTORIES 4
static struct {
    char dir[PLATFORM_PATH_SIZE];
    DWORD serial;
    int serial_known, name_known;
    WCHAR name[MAX_PATH];
} directories[DIRECTORIES];
static int directories_known;

// The volume's serial (with_name 0) or the name (1) of the directory that
// holds path, into *serial or name. Returns 0, or -1.
static int directory_fact(const char* path, int with_name, DWORD* serial, WCHAR* name)
{
    make_ready();
    char dir[PLATFORM_PATH_SIZE];
    if (platform_directory_of(dir, sizeof dir, path) != 0)
        return -1;
    EnterCriticalSection(&cache_lock);
    int slot = -1;
    for (int i = 0; i < directories_known && i < DIRECTORIES && slot < 0; i++) {
        if (strcmp(directories[i].dir, dir) == 0)
            slot = i;
    }
    int known =
        slot >= 0 && (with_name ? directories[slot].name_known : directories[slot].serial_known);
    if (known && with_name)
        memcpy(name, directories[slot].name, sizeof directories[slot].name);
    else if (known)
        *serial = directories[slot].serial;
    LeaveCriticalSection(&cache_lock);
    if (known)
        return 0;
    wide_path wide;
    if (to_wide(dir, &wide) != 0)
        return -1;
    BY_HANDLE_FILE_INFORMATION info;
    if (with_name && name_at(&wide, name) != 0)
        return -1;
    if (!with_name) {
        HANDLE handle = CreateFileW(wide.units, 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        int told = handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info);
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        if (!told)
            return -1;
        *serial = info.dwVolumeSerialNumber;
    }
    EnterCriticalSection(&cache_lock);
    if (slot < 0 || strcmp(directories[slot].dir, dir) != 0) {
        slot = directories_known++ % DIRECTORIES;
        memcpy(directories[slot].dir, dir, strlen(dir) + 1);
        directories[slot].serial_known = directories[slot].name_known = 0;
    }
    if (with_name) {
        memcpy(directories[slot].name, name, sizeof directories[slot].name);
        directories[slot].name_known = 1;
    } else {
        directories[slot].serial = *serial;
        directories[slot].serial_known = 1;
    }
    LeaveCriticalSection(&cache_lock);
    return 0;
}

// The size and times of info into *id. FAT and exFAT keep no change time.
static void put_times(const network_open_information* info, platform_file_id* id)
{
    id->size = info->end.QuadPart;
    id->modified_ns = ns_of(info->write.QuadPart);
    id->changed_ns = ns_of(info->change.QuadPart ? info->change.QuadPart : info->write.QuadPart);
}

// The size, times and file index of the open file handle into *id, and its
// attributes; its volume is left as it is. A device or a pipe has none.
// Returns 0, or -1.
static int query_handle(HANDLE handle, platform_file_id* id, DWORD* attributes)
{
    make_ready();
    network_open_information info;
    LARGE_INTEGER index;
    io_status io;
    if (!nt.query_file ||
        nt.query_file(handle, &io, &info, sizeof info, FILE_NETWORK_OPEN_INFORMATION) < 0 ||
        nt.query_file(handle, &io, &index, sizeof index, FILE_INTERNAL_INFORMATION) < 0)
        return -1;
    put_times(&info, id);
    id->inode = (unsigned long long)index.QuadPart;
    id->inode_known = 1;
    *attributes = info.attributes;
    return 0;
}

// The identity of the open file handle, reached at path, into *id, and
// its attributes. A device or a pipe has none. Returns 0, or -1.
static int identify_handle(HANDLE handle, const char* path, platform_file_id* id, DWORD* attributes)
{
    DWORD serial;
    if (directory_fact(path, 0, &serial, nullptr) != 0 || query_handle(handle, id, attributes) != 0)
        return -1;
    id->device = serial;
    id->linked = 0;
    return 0;
}

static int win32_open_demo(const platform_operations* /*host*/, const char* path,
                           platform_file_id* id)
{
    if (is_device_name(path)) {
        errno = EINVAL;
        return -1;
    }
    // Opened as the link itself where it is one: a file that is no link is
    // then known at once to lie on its directory's volume. A link is
    // opened again, to what it leads to.
    // A name the W calls cannot take, or an invalid one, is no proof that
    // nothing is there: never ENOENT.
    wide_path wide;
    if (to_wide(path, &wide) != 0) {
        errno = errno == ENOENT ? EINVAL : errno;
        return -1;
    }
    HANDLE handle = CreateFileW(wide.units, GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_TOO_MANY_OPEN_FILES)
            return PLATFORM_NO_DESCRIPTORS;
        if (error == ERROR_INVALID_NAME) {
            errno = EINVAL;
            return -1;
        }
        // A directory, or a link to one, is denied access: say what it is.
        if (denied_as_directory(error, &wide)) {
            errno = EISDIR;
            return -1;
        }
        SetLastError(error);
        return fail_with_last_error();
    }
    platform_file_id own = {};
    platform_file_id* out = id ? id : &own;
    DWORD attributes = 0;
    int known = identify_handle(handle, path, out, &attributes) == 0;
    if (known && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(handle);
        handle =
            CreateFileW(wide.units, GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, 0, nullptr);
        BY_HANDLE_FILE_INFORMATION info;
        known = handle != INVALID_HANDLE_VALUE &&
                identify_handle(handle, path, out, &attributes) == 0 &&
                GetFileInformationByHandle(handle, &info);
        if (known) {
            out->device = info.dwVolumeSerialNumber;
            out->linked = 1;
        }
    }
    if (!known || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        errno = EINVAL;
        return -1;
    }
    int fd = _open_osfhandle((intptr_t)handle, _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return PLATFORM_NO_DESCRIPTORS;
    }
    return fd;
}

static int win32_file_identify(const platform_operations* /*host*/, int fd, platform_file_id* id)
{
    // Only the times and the size can change while a file is open: the
    // volume and the index are the ones it was opened with.
    DWORD attributes;
    return query_handle((HANDLE)_get_osfhandle(fd), id, &attributes);
}

// A look at path without opening it, as GetFileAttributesEx looks, but
// with the change time, and costing about as much as reading a demo: its
// size and times, on its directory's volume; the file index is not told.
// Returns 0, or -1 when nothing is there, or no file, or a link (whose own
// times tell nothing of what it leads to).
static int win32_stat_demo(const platform_operations* /*host*/, const char* path,
                           platform_file_id* id)
{
    make_ready();
    wide_path wide;
    unicode_string name;
    if (is_device_name(path) || !nt.query_attributes || !nt.to_nt_path || !nt.free_string ||
        to_wide(path, &wide) != 0 || !nt.to_nt_path(wide.units, &name, nullptr, nullptr))
        return -1;
    object_attributes attributes = {sizeof attributes,    nullptr, &name,
                                    OBJ_CASE_INSENSITIVE, nullptr, nullptr};
    network_open_information info;
    LONG status = nt.query_attributes(&attributes, &info);
    nt.free_string(&name);
    DWORD serial;
    if (status < 0 ||
        (info.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        directory_fact(path, 0, &serial, nullptr) != 0)
        return -1;
    id->device = serial;
    id->inode = 0;
    put_times(&info, id);
    id->inode_known = 0;
    id->linked = 0;
    return 0;
}

static long long win32_clock_ns(const platform_operations* /*host*/)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return ns_of((long long)(((unsigned long long)now.dwHighDateTime << 32) | now.dwLowDateTime));
}

// Whether the file whose name name_of_handle gave as file_name is another
// file than the entry of path's own: Wine shows a Linux link as the file
// it leads to, and opens, renames and deletes that file in its place. The
// file's own name is its directory's, and its name in it. A host that
// cannot tell takes it for the entry.
static int named_elsewhere(const char* path, const WCHAR* file_name)
{
    WCHAR dir_name[MAX_PATH];
    const char* last = strrchr(path, PLATFORM_SEPARATOR);
    if (!last || directory_fact(path, 1, nullptr, dir_name) != 0)
        return 0;
    // The file's name is its directory's, a separator and one more part.
    size_t dir_len = 0, own = 0;
    while (dir_name[dir_len])
        dir_len++;
    if (dir_len > 0 && dir_name[dir_len - 1] == L'\\')
        dir_len--;
    for (size_t i = 0; file_name[i]; i++) {
        if (file_name[i] == L'\\')
            own = i;
    }
    if (own != dir_len || memcmp(file_name, dir_name, dir_len * sizeof(WCHAR)) != 0)
        return 1;
    // And the one more part is the entry's own name: a link may lead to
    // another file of the same directory.
    WCHAR wide[MAX_PATH], upper[MAX_PATH];
    int units = MultiByteToWideChar(CP_UTF8, 0, last + 1, -1, wide, MAX_PATH);
    if (units <= 1 || upper_case(wide, units, upper) != units)
        return 0;
    const WCHAR* own_name = file_name + own + 1;
    int i = 0;
    while (upper[i] && upper[i] == own_name[i])
        i++;
    return upper[i] != own_name[i];
}

// Whether what opens at path (wide) is another file than the entry's own.
static int opens_elsewhere(const char* path, const wide_path* wide)
{
    WCHAR file_name[MAX_PATH];
    return name_at(wide, file_name) == 0 && named_elsewhere(path, file_name);
}

static int win32_probe(const platform_operations* /*host*/, const char* path)
{
    // Never opened: a file of that name would be the device.
    if (is_device_name(path))
        return PLATFORM_ENTRY_OTHER;
    wide_path wide;
    if (to_wide(path, &wide) != 0)
        return -1;
    DWORD attributes = GetFileAttributesW(wide.units);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return PLATFORM_NO_ENTRY;
        return fail_with_last_error();
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || opens_elsewhere(path, &wide))
        return PLATFORM_ENTRY_LINK;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PLATFORM_ENTRY_DIRECTORY : PLATFORM_ENTRY_FILE;
}

// Windows XP resolves no symbolic link to a file, later Windows makes them
// only for administrators, and Wine follows a Linux one: a link moves and
// is deleted only on POSIX, where this has the entry's own target.
static long win32_read_link(const platform_operations* /*host*/, const char* /*path*/, char* out,
                            size_t size)
{
    if (size > 0)
        out[0] = '\0';
    errno = EINVAL;
    return -1;
}

static int win32_rename(const platform_operations* /*host*/, const char* from, const char* to)
{
    // Written through: the rename of a copy across volumes is on the disk
    // before its source is deleted. A rename within a volume is as before.
    wide_path wide_from, wide_to;
    if (to_wide(from, &wide_from) != 0 || to_wide(to, &wide_to) != 0)
        return -1;
    if (MoveFileExW(wide_from.units, wide_to.units,
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    DWORD error = GetLastError();
    if (error == ERROR_NOT_SAME_DEVICE)
        return PLATFORM_OTHER_VOLUME;
    if (denied_as_directory(error, &wide_to)) {
        errno = EISDIR;  // what is in the way
        return -1;
    }
    SetLastError(error);
    return fail_with_last_error();
}

// Gives the file open as handle the NT path of wide_to as its name
// (FILE_RENAME_INFORMATION) or as a second name, a hard link
// (FILE_LINK_INFORMATION), replacing nothing. Returns 0, or the Win32
// error.
static DWORD set_name(HANDLE handle, const wide_path* wide_to, int what)
{
    unicode_string name;
    if (!nt.set_file || !nt.status_to_error || !nt.to_nt_path || !nt.free_string)
        return ERROR_CALL_NOT_IMPLEMENTED;
    if (!nt.to_nt_path(wide_to->units, &name, nullptr, nullptr))
        return ERROR_INVALID_NAME;
    // The name is the full one, which may pass MAX_PATH where the
    // relative name did not. Both kinds of information are laid out alike.
    struct name_info {
        BOOLEAN replace;
        HANDLE root;
        ULONG length;
        WCHAR name[1];
    };
    size_t size = offsetof(name_info, name) + name.length + sizeof(WCHAR);
    name_info* info = static_cast<name_info*>(calloc(1, size));
    DWORD error = ERROR_NOT_ENOUGH_MEMORY;
    if (info) {
        info->length = name.length;
        memcpy(info->name, name.buffer, name.length);
        io_status io;
        LONG status = nt.set_file(handle, &io, info, (ULONG)size, what);
        error = status >= 0 ? ERROR_SUCCESS : nt.status_to_error(status);
        free(info);
    }
    nt.free_string(&name);
    return error;
}

// Marks the file or empty directory open as handle to be removed as the
// handle closes: its own entry, by the name it was opened by. Returns 0,
// or the Win32 error.
static DWORD remove_on_close(HANDLE handle)
{
    if (!nt.set_file || !nt.status_to_error)
        return ERROR_CALL_NOT_IMPLEMENTED;
    BOOLEAN remove = TRUE;
    io_status io;
    LONG status = nt.set_file(handle, &io, &remove, sizeof remove, FILE_DISPOSITION_INFORMATION);
    return status >= 0 ? ERROR_SUCCESS : nt.status_to_error(status);
}

// Opens the entry at path (wide) itself with access, and its information
// into *info: a link, whatever Windows (a reparse point) or Wine (a Linux
// link, which it follows, and whose file it would rename or remove in its
// place) makes of it, is refused (ELOOP), so that what is renamed or
// removed through the handle is what was looked at. Returns the handle, or
// INVALID_HANDLE_VALUE (errno).
static HANDLE open_entry(const char* path, const wide_path* wide, DWORD access,
                         BY_HANDLE_FILE_INFORMATION* info)
{
    make_ready();
    HANDLE handle = CreateFileW(wide->units, access | FILE_READ_ATTRIBUTES | SYNCHRONIZE, SHARE_ALL,
                                nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        fail_with_last_error();
        return INVALID_HANDLE_VALUE;
    }
    WCHAR name[MAX_PATH];
    int error = 0;
    if (!GetFileInformationByHandle(handle, info)) {
        fail_with_last_error();
        error = errno;
    } else if ((info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
               (name_of_handle(handle, name) == 0 && named_elsewhere(path, name))) {
        error = ELOOP;
    }
    if (error == 0)
        return handle;
    CloseHandle(handle);
    errno = error;
    return INVALID_HANDLE_VALUE;
}

// Whether path names a file in a private directory (PLATFORM_PRIVATE_NAME).
static int in_private_directory(const char* path)
{
    const size_t len = sizeof PLATFORM_PRIVATE_NAME - 1;
    const char* name = strrchr(path, PLATFORM_SEPARATOR);
    if (!name || (size_t)(name - path) < len)
        return 0;
    const char* dir = name - len;
    return strncmp(dir, PLATFORM_PRIVATE_NAME, len) == 0 &&
           (dir == path || dir[-1] == PLATFORM_SEPARATOR);
}

// Whether a hard link failed for want of hard links on the volume: FAT
// and exFAT (ERROR_INVALID_FUNCTION), a share whose server makes none
// (ERROR_NOT_SUPPORTED); under Wine, a Linux volume that makes none
// (link(2)'s EPERM, which Wine gives as ERROR_ACCESS_DENIED, as it gives a
// kernel's refusal to link another user's file) or whose refusal Wine
// cannot name (ENOSYS, EOPNOTSUPP: ERROR_GEN_FAILURE). Where the link was
// refused for a reason that the rename shares, the rename fails as well.
static int makes_no_links(DWORD error)
{
    return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_ACCESS_DENIED || error == ERROR_GEN_FAILURE;
}

// Gives the file open as handle the name wide_to, where nothing may be,
// and takes its own name from it: a hard link first, which neither NTFS
// nor Wine (link(2)) makes over a name that is there, then the removal of
// its own name through the handle as it closes. Where the volume makes no
// hard links, the rename. Returns 0, or the Win32 error, the names as they
// were.
static DWORD link_in_place(HANDLE handle, const wide_path* wide_to)
{
    DWORD error = set_name(handle, wide_to, FILE_LINK_INFORMATION);
    if (error != ERROR_SUCCESS)
        return makes_no_links(error) ? set_name(handle, wide_to, FILE_RENAME_INFORMATION) : error;
    error = remove_on_close(handle);
    if (error != ERROR_SUCCESS)
        DeleteFileW(wide_to->units);  // the second name just made, which is no link
    return error;
}

static int win32_rename_noreplace(const platform_operations* /*host*/, const char* from,
                                  const char* to)
{
    wide_path wide_from, wide_to;
    if (to_wide(from, &wide_from) != 0 || to_wide(to, &wide_to) != 0)
        return -1;
    // Wine renames without replacing by its server's look at to and then a
    // plain rename(2): a file that another program makes at to in between
    // is replaced. So a file goes where others make files (save, the demo
    // directory) by link_in_place, a call more than the rename. Into a
    // private directory, where only a run that holds the lock makes names,
    // the take is the rename. So is the move of a read-only file, which
    // cannot be removed (STATUS_CANNOT_DELETE) but can be renamed.
    int by_link = !in_private_directory(to);
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE handle =
        open_entry(from, &wide_from, DELETE | (by_link ? FILE_WRITE_ATTRIBUTES : 0), &info);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    DWORD error = by_link && !(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
                      ? link_in_place(handle, &wide_to)
                      : set_name(handle, &wide_to, FILE_RENAME_INFORMATION);
    CloseHandle(handle);
    if (error == ERROR_SUCCESS)
        return 0;
    SetLastError(error);
    return fail_with_last_error();
}

static int win32_remove_dir(const platform_operations* /*host*/, const char* path)
{
    // Through a handle of the entry itself: Wine's RemoveDirectoryW on a
    // Linux link would remove the directory it leads to.
    wide_path wide;
    if (to_wide(path, &wide) != 0)
        return -1;
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE handle = open_entry(path, &wide, DELETE, &info);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    DWORD error = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? remove_on_close(handle)
                                                                     : ERROR_DIRECTORY;
    CloseHandle(handle);
    if (error == ERROR_SUCCESS)
        return 0;
    if (error == ERROR_DIRECTORY) {
        errno = ENOTDIR;
        return -1;
    }
    SetLastError(error);
    return fail_with_last_error();
}

// Windows has no swap of two names and, before Vista's NTFS, no hard link
// everywhere: the moves do without them (a rename without replace makes
// its own where it can, above).
static int win32_exchange(const platform_operations* /*host*/, const char* /*a*/, const char* /*b*/)
{
    errno = ENOTSUP;
    return -1;
}

static int win32_link(const platform_operations* /*host*/, const char* /*from*/, const char* /*to*/)
{
    errno = ENOTSUP;
    return -1;
}

static int win32_file_open_read(const platform_operations* /*host*/, const char* path)
{
    wide_path wide;
    return to_wide(path, &wide) == 0 ? _wopen(wide.units, _O_RDONLY | _O_BINARY) : -1;
}

// Windows keeps no permission bits to copy from like. The names count up
// across the process, whose copies may be made on several threads at once.
static int win32_temp_create(const platform_operations* host, const char* dir, int /*like*/,
                             char* path, size_t size)
{
    static volatile LONG serial = 0;
    char name[64];
    snprintf(name, sizeof name, ".demosort-%lu-%u.tmp", (unsigned long)GetCurrentProcessId(),
             (unsigned)InterlockedIncrement(&serial) - 1);
    wide_path wide;
    if (platform_join_path(host, path, size, dir, name) != 0 || to_wide(path, &wide) != 0)
        return -1;
    HANDLE handle = CreateFileW(wide.units, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return fail_with_last_error();  // EEXIST where the name was taken
    int fd = _open_osfhandle((intptr_t)handle, _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        DeleteFileW(wide.units);
    }
    return fd;
}

static long win32_file_read(const platform_operations* /*host*/, int fd, void* buf, size_t size)
{
    return _read(fd, buf, (unsigned)(size > 0x40000000 ? 0x40000000 : size));
}

// Windows tells no read that would wait.
static long win32_file_read_cached(const platform_operations* /*host*/, int /*fd*/, void* /*buf*/,
                                   size_t /*size*/)
{
    return PLATFORM_WOULD_WAIT;
}

static long win32_file_write(const platform_operations* /*host*/, int fd, const void* buf,
                             size_t size)
{
    return _write(fd, buf, (unsigned)(size > 0x40000000 ? 0x40000000 : size));
}

static int win32_file_sync(const platform_operations* /*host*/, int fd)
{
    return _commit(fd) == 0 ? 0 : -1;  // FlushFileBuffers
}

static int win32_file_close(const platform_operations* /*host*/, int fd)
{
    return _close(fd) == 0 ? 0 : -1;
}

// A directory cannot be flushed here: the rename of a copy is written
// through instead.
static int win32_sync_dir(const platform_operations* /*host*/, const char* /*dir*/)
{
    return 0;
}

static intptr_t win32_lock_open(const platform_operations* /*host*/, const char* path)
{
    // Open with every sharing mode, so that each run can open it while one
    // holds the lock, and a run of the release before (which opens it
    // without sharing) waits for every run that has it open, and they for
    // it. Opened as itself where it is a link; only a file a run made is
    // locked, and removed by its name at the end.
    wide_path wide;
    if (to_wide(path, &wide) != 0)
        return PLATFORM_NO_LOCK;
    HANDLE handle =
        CreateFileW(wide.units, GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info;
        int error =
            GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
                    (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                ? EINVAL
            : (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || opens_elsewhere(path, &wide)
                ? ELOOP
                : 0;
        if (error == 0)
            return (intptr_t)handle;
        CloseHandle(handle);
        errno = error;
        return PLATFORM_NO_LOCK;
    }
    // A run of the release before has it; or a run that let go is
    // removing it, which denies access for a moment, as does a folder that
    // may not be written to (EACCES, which the wait gives up on). A
    // directory there is denied at once.
    DWORD error = GetLastError();
    if (denied_as_directory(error, &wide)) {
        errno = EISDIR;
        return PLATFORM_NO_LOCK;
    }
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) {
        SetLastError(error);
        fail_with_last_error();
        return PLATFORM_NO_LOCK;
    }
    errno = error == ERROR_ACCESS_DENIED ? EACCES : EBUSY;
    return PLATFORM_LOCK_BUSY;
}

static int win32_lock_take(const platform_operations* /*host*/, intptr_t lock, int /*wait*/)
{
    // One byte, locked as a POSIX run locks it, and as Wine and a Samba
    // server hand it on to POSIX locks; never waited for, as Wine cannot
    // wait for a lock that a POSIX process holds.
    OVERLAPPED at = {};
    if (LockFileEx((HANDLE)lock, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return 0;
    DWORD error = GetLastError();
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? PLATFORM_LOCK_BUSY
                                                                      : fail_with_last_error();
}

static int win32_lock_is_at(const platform_operations* /*host*/, intptr_t lock, const char* path)
{
    // A file that a run let go of is pending deletion, and opens no more.
    wide_path wide;
    if (to_wide(path, &wide) != 0)
        return 0;
    HANDLE now = CreateFileW(wide.units, FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING, 0,
                             nullptr);
    BY_HANDLE_FILE_INFORMATION mine, there;
    int same = now != INVALID_HANDLE_VALUE && GetFileInformationByHandle((HANDLE)lock, &mine) &&
               GetFileInformationByHandle(now, &there) && mine.nNumberOfLinks > 0 &&
               mine.dwVolumeSerialNumber == there.dwVolumeSerialNumber &&
               mine.nFileIndexHigh == there.nFileIndexHigh &&
               mine.nFileIndexLow == there.nFileIndexLow;
    if (now != INVALID_HANDLE_VALUE)
        CloseHandle(now);
    return same;
}

static void win32_lock_close(const platform_operations* /*host*/, intptr_t lock, const char* path)
{
    wide_path wide;
    if (path && to_wide(path, &wide) == 0)
        DeleteFileW(wide.units);
    CloseHandle((HANDLE)lock);
}

// The release before locked the same file: opening it is its lock.
static intptr_t win32_old_lock_take(const platform_operations* /*host*/, const char* /*dir*/,
                                    int /*wait*/)
{
    return PLATFORM_NO_LOCK;
}

static void win32_release(const platform_operations* /*host*/, intptr_t /*held*/) {}

static void win32_pause(const platform_operations* /*host*/, int ms)
{
    Sleep((DWORD)ms);
}

// No limit on open files that a run could reach.
static int win32_spare_descriptors(const platform_operations* /*host*/, int enough)
{
    return enough;
}

static int win32_cores(const platform_operations* /*host*/)
{
    // The cores the process is allowed, which an affinity may make fewer.
    DWORD_PTR process = 0, system = 0;
    int count = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
        for (; process; process &= process - 1)
            count++;
    }
    return count > 0 ? count : 1;
}

const platform_operations platform_host = {
#define PLATFORM_OP(result, name, params, args) win32_##name,
#include "platform/operations.inc"
#undef PLATFORM_OP
};
