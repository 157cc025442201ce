// The I/O floor: opens each file named in LIST (one path a line), reads it
// whole with read(2) into one buffer, and closes it. Nothing can do a
// run's reading for less.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

static char buf[1 << 20];

int main(int argc, char** argv)
{
    FILE* list = argc == 2 ? fopen(argv[1], "r") : nullptr;
    char path[4096];
    while (list && fgets(path, sizeof path, list)) {
        path[strcspn(path, "\n")] = '\0';
        int fd = open(path, O_RDONLY);
        while (fd >= 0 && read(fd, buf, sizeof buf) > 0) {
        }
        close(fd);
    }
    return list ? 0 : 1;
}
