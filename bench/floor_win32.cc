// The I/O floor on Windows, as bench/floor.cc is on POSIX: opens each file
// named in LIST (one path a line) with CreateFileA, reads it whole with
// ReadFile and closes it. With -j N, N threads (CreateThread) share the
// list, each taking the next path. Only calls that Windows XP has, so that
// the floor runs wherever the program does.
//
// With --writes, LIST holds directory writes instead, as bench/floor.cc
// takes them ("rename FROM TO", "unlink PATH", "mkdir PATH", "rmdir PATH",
// a tab between the words), made one after the other with the W calls the
// program makes them with: the floor of a run's writes.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#define MAX_THREADS 64  // WaitForMultipleObjects waits for at most 64
#define BUFFER_SIZE (1 << 20)

static char buffers[MAX_THREADS][BUFFER_SIZE];
static char** paths;
static LONG path_count;
static volatile LONG next_path;  // shared by the threads, taken atomically

static DWORD WINAPI read_files(LPVOID arg)
{
    char* buf = buffers[(size_t)arg];
    for (LONG i; (i = InterlockedIncrement(&next_path) - 1) < path_count;) {
        // The sharing that the C runtime's _open asks for, as the program's.
        HANDLE file = CreateFileA(paths[i], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            continue;
        DWORD got;
        while (ReadFile(file, buf, BUFFER_SIZE, &got, nullptr) && got > 0) {
        }
        CloseHandle(file);
    }
    return 0;
}

// The UTF-8 path text as UTF-16 into wide. Returns 0, or -1.
static int widen(const char* text, WCHAR* wide)
{
    return MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, MAX_PATH) > 0 ? 0 : -1;
}

// Makes the writes of list one after the other. Returns 0, or 1 when one
// fails.
static int make_writes(FILE* list)
{
    static char line[3 * MAX_PATH * 4];
    while (fgets(line, sizeof line, list)) {
        line[strcspn(line, "\r\n")] = '\0';
        char* from = strchr(line, '\t');
        if (!from)
            continue;
        *from++ = '\0';
        char* to = strchr(from, '\t');
        if (to)
            *to++ = '\0';
        WCHAR a[MAX_PATH], b[MAX_PATH];
        BOOL done = FALSE;
        if (widen(from, a) == 0) {
            if (strcmp(line, "rename") == 0 && to && widen(to, b) == 0)
                done = MoveFileExW(a, b, MOVEFILE_REPLACE_EXISTING);
            else if (strcmp(line, "unlink") == 0)
                done = DeleteFileW(a);
            else if (strcmp(line, "mkdir") == 0)
                done = CreateDirectoryW(a, nullptr);
            else if (strcmp(line, "rmdir") == 0)
                done = RemoveDirectoryW(a);
        }
        if (!done) {
            fprintf(stderr, "floor_win32: %s %s failed (%lu)\n", line, from, GetLastError());
            return 1;
        }
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 3 && strcmp(argv[1], "--writes") == 0) {
        FILE* list = fopen(argv[2], "r");
        if (!list) {
            perror(argv[2]);
            return 1;
        }
        int status = make_writes(list);
        fclose(list);
        return status;
    }
    long threads = 1;
    if (argc == 4 && strcmp(argv[1], "-j") == 0) {
        threads = atol(argv[2]);
        argv += 2;
        argc -= 2;
    }
    FILE* list = argc == 2 && threads > 0 && threads <= MAX_THREADS ? fopen(argv[1], "r") : nullptr;
    if (!list) {
        fprintf(stderr, "usage: floor_win32 [-j threads] list | floor_win32 --writes list\n");
        return 1;
    }
    LONG room = 0;
    char path[MAX_PATH + 2];
    while (fgets(path, sizeof path, list)) {
        path[strcspn(path, "\r\n")] = '\0';
        if (path_count == room) {
            room = room ? room * 2 : 1024;
            paths = static_cast<char**>(realloc(paths, (size_t)room * sizeof *paths));
        }
        paths[path_count++] = _strdup(path);
    }
    fclose(list);
    HANDLE pool[MAX_THREADS];
    for (long t = 1; t < threads; t++) {
        pool[t - 1] = CreateThread(nullptr, 64 << 10, read_files, (LPVOID)(size_t)t,
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (!pool[t - 1]) {
            fprintf(stderr, "floor_win32: CreateThread failed (%lu)\n", GetLastError());
            return 1;
        }
    }
    read_files(nullptr);
    if (threads > 1)
        WaitForMultipleObjects((DWORD)(threads - 1), pool, TRUE, INFINITE);
    return 0;
}
