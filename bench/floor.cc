// The I/O floor: opens each file named in LIST (one path a line), reads it
// whole with read(2), and closes it. Nothing can do a run's reading for
// less. With -j N, N threads share the list, each taking the next path, so
// that N reads are in flight at once: the floor of a parallel reader.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

static std::vector<std::string> paths;
static std::atomic<size_t> next_path{0};

static void read_files()
{
    std::vector<char> buf(1 << 20);
    for (size_t i; (i = next_path++) < paths.size();) {
        int fd = open(paths[i].c_str(), O_RDONLY);
        while (fd >= 0 && read(fd, buf.data(), buf.size()) > 0) {
        }
        close(fd);
    }
}

int main(int argc, char** argv)
{
    int threads = 1;
    if (argc == 4 && strcmp(argv[1], "-j") == 0) {
        threads = atoi(argv[2]);
        argv += 2;
        argc -= 2;
    }
    FILE* list = argc == 2 && threads > 0 ? fopen(argv[1], "r") : nullptr;
    if (!list) {
        fprintf(stderr, "usage: floor [-j threads] list\n");
        return 1;
    }
    char path[4096];
    while (fgets(path, sizeof path, list)) {
        path[strcspn(path, "\n")] = '\0';
        paths.emplace_back(path);
    }
    fclose(list);
    if (threads == 1) {
        read_files();
        return 0;
    }
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back(read_files);
    for (std::thread& t : pool)
        t.join();
    return 0;
}
