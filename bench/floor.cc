// The I/O floor: opens each file named in LIST (one path a line), reads it
// whole with read(2), and closes it. Nothing can do a run's reading for
// less. With -j N, N threads share the list, each taking the next path, so
// that N reads are in flight at once: the floor of a parallel reader. Plain
// C calls and static buffers, so that the floor itself costs nothing extra
// to start.
#include <fcntl.h>
#include <pthread.h>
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

int main(int argc, char** argv)
{
    long threads = 1;
    if (argc == 4 && strcmp(argv[1], "-j") == 0) {
        threads = atol(argv[2]);
        argv += 2;
        argc -= 2;
    }
    FILE* list = argc == 2 && threads > 0 && threads <= MAX_THREADS ? fopen(argv[1], "r") : nullptr;
    if (!list) {
        fprintf(stderr, "usage: floor [-j threads] list\n");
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
