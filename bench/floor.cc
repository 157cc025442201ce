// The I/O floor: opens each file named in LIST (one path a line), reads it
// whole with read(2), and closes it. Nothing can do a run's reading for
// less. With -j N, N threads share the list, each taking the next path, so
// that N reads are in flight at once: the floor of a parallel reader. Plain
// C calls and static buffers, so that the floor itself costs nothing extra
// to start.
//
// With --writes, LIST holds directory writes instead, one a line, as a run
// made them ("rename FROM TO", "link FROM TO", "unlink PATH", "mkdir PATH",
// "rmdir PATH", a tab between the words), and they are made one after the
// other: the floor of a run's writes.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#define MAX_THREADS 64
#define BUFFER_SIZE (1 << 20)

static char buffers[MAX_THREADS][BUFFER_SIZE];
static char** paths;
static size_t path_count;
static size_t next_path;  // shared by the threads, taken atomically

static void* read_files(void* arg)
{
    char* buf = buffers[(size_t)arg];
    for (size_t i; (i = __atomic_fetch_add(&next_path, 1, __ATOMIC_RELAXED)) < path_count;) {
        int fd = open(paths[i], O_RDONLY);
        while (fd >= 0 && read(fd, buf, BUFFER_SIZE) > 0) {
        }
        close(fd);
    }
    return nullptr;
}

// Makes the writes of list one after the other. Returns 0, or 1 when one
// is not as the run made it.
static int make_writes(FILE* list)
{
    static char line[3 * 4096];
    while (fgets(line, sizeof line, list)) {
        line[strcspn(line, "\n")] = '\0';
        char* from = strchr(line, '\t');
        if (!from)
            continue;
        *from++ = '\0';
        char* to = strchr(from, '\t');
        if (to)
            *to++ = '\0';
        int result = -1;
        if (strcmp(line, "rename") == 0 && to)
            result = rename(from, to);
        else if (strcmp(line, "link") == 0 && to)
            result = link(from, to);
        else if (strcmp(line, "unlink") == 0)
            result = unlink(from);
        else if (strcmp(line, "mkdir") == 0)
            result = mkdir(from, 0777);
        else if (strcmp(line, "rmdir") == 0)
            result = rmdir(from);
        if (result != 0) {
            perror(from);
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
        fprintf(stderr, "usage: floor [-j threads] list | floor --writes list\n");
        return 1;
    }
    size_t room = 0;
    char path[4096];
    while (fgets(path, sizeof path, list)) {
        path[strcspn(path, "\n")] = '\0';
        if (path_count == room) {
            room = room ? room * 2 : 1024;
            paths = static_cast<char**>(realloc(paths, room * sizeof *paths));
        }
        paths[path_count++] = strdup(path);
    }
    fclose(list);
    pthread_t pool[MAX_THREADS];
    for (long t = 1; t < threads; t++)
        pthread_create(&pool[t], nullptr, read_files, (void*)t);
    read_files(nullptr);
    for (long t = 1; t < threads; t++)
        pthread_join(pool[t], nullptr);
    return 0;
}
