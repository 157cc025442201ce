// Makes a small sample demo directory: numbered attempts at two levels,
// an unsigned demo, a demo without terminator and one of incorrect speed.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/demo_builder.h"

int main(int argc, char** argv)
{
    // A word that begins with a dash is asked for help, or a mistake: no
    // directory is made of it.
    if (argc != 2 || argv[1][0] == '-') {
        bool help = argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0);
        fprintf(help ? stdout : stderr,
                "usage: %s DIR\nmakes DIR and writes a small sample of demos into it\n", argv[0]);
        return help ? 0 : 1;
    }
    std::string dir = argv[1];
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    struct sample {
        const char* name;
        std::string bytes;
    };
    const sample samples[] = {
        {"lvl01$1.cv", make_demo(10, false, 1200, 2)},
        {"lvl01$2.cv", make_demo(10, false, 1100, 2)},
        {"lvl02$1.cv", make_demo(8, true, 5000, 2)},
        {"lvl03.cv", make_demo(10, false, 900, 1)},
        {"lvl04.cv", make_demo(10, false, 900, 0)},
        {"lvl05.cv", demo_header(0x0B, 0x00) + demo_moves(100) + "\xff"},
    };
    for (const sample& s : samples) {
        if (write_demo_file(dir + "/" + s.name, s.bytes) != 0) {
            perror(s.name);
            return 1;
        }
    }
    return 0;
}
