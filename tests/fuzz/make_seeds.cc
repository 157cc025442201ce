// Writes the fuzzer's seed corpus into a directory: every speed on both PC
// classes, signed and unsigned, without terminator, short, and of incorrect
// speed.
#include <cstdio>
#include <string>

#include "tests/demo_builder.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    int n = 0;
    auto put = [&](const std::string& bytes) {
        return write_demo_file(dir + "/seed" + std::to_string(n++), bytes) == 0;
    };
    bool ok = true;
    for (int speed = 0; speed <= 10; speed++) {
        for (bool fast : {false, true}) {
            for (int ff = 0; ff <= 3; ff++)
                ok = ok && put(make_demo(speed, fast, 40 + speed * 7, ff));
        }
    }
    for (int code = 11; code <= 15; code++)
        ok = ok && put(demo_header(code, 0) + demo_moves(30) + "\xff\xff");
    for (size_t len : {0, 1, 1531, 1532, 1533, 1535, 1536, 1537, 1538})
        ok = ok && put(make_demo(10, false, 100, 2).substr(0, len));
    return ok ? 0 : 1;
}
