// Writes, for a table of collections, switches and helpers off or on from
// the first name, what a whole scan in this process prints and leaves and
// every call it makes on the scan's thread, with its paths, in order: two
// builds of the program that make the same calls write the same file.
// Usage: [CALL_LOG_SKIP=NAMES] call_log OUT
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sorter/pipeline.h"
#include "tests/demo_builder.h"
#include "tests/fault_platform.h"
#include "tests/host_platform.h"
#include "tests/sorter/scan_in_process.h"
#include "tests/test_support.h"

namespace
{

namespace fs = std::filesystem;

void put(const std::string& dir, const std::string& path, const std::string& bytes)
{
    fs::create_directories(fs::path(dir + "/" + path).parent_path());
    write_demo_file(dir + "/" + path, bytes);
}

// More frames make a slower demo: 100 frames read as 0:11.42 and 300 as 0:34.28.
std::string demo(long frames, int ff = 2)
{
    return make_demo(10, false, frames, ff);
}

// The name heads each run's part of the output and is what CALL_LOG_SKIP is matched against; make
// fills a directory that exists and is empty.
struct collection {
    const char* name;
    std::function<void(const std::string&)> make;
};

const collection COLLECTIONS[] = {
    {"levels",
     [](const std::string& d) {
         // Against a saved demo of 500 frames, the attempts of 400 and 300 are faster and the one
         // of 700 is slower.
         put(d, "save/a.CV", demo(500));
         put(d, "a$1.cv", demo(400));
         put(d, "a$2.cv", demo(300));
         put(d, "a$3.cv", demo(700));
         put(d, "b$1.cv", demo(200));
         put(d, "c.cv", demo(100, 1));
         put(d, "d.cv", demo(100, 0));
         put(d, "e.cv", demo(100, 3));
         put(d, "f.cv", demo_header(0x0B, 0) + "\xff\xff");
         put(d, "save/g.CV", demo_header(0x0B, 0) + "\xff\xff");
         put(d, "g$1.cv", demo(250));
         // Both come from the same arguments, so this is a tie between an attempt and its saved
         // demo.
         put(d, "save/t.cv", demo(300));
         put(d, "t.cv", demo(300));
     }},
    {"in the way",
     [](const std::string& d) {
         // A directory stands where the saved demo of h.cv would go, and another, o.cv, is named
         // like a demo.
         fs::create_directories(d + "/save/h.cv");
         put(d, "h.cv", demo(100));
         fs::create_directories(d + "/o.cv");
     }},
    {"damaged saved demos",
     [](const std::string& d) {
         put(d, "save/z.CV", "");
         put(d, "z$1.cv", demo(100));
         // Cuts the saved demo off after 1553 bytes at most, so its end is missing.
         put(d, "save/u.CV", demo(525).substr(0, 1537 + 16));
         put(d, "u$1.cv", demo(350));
         put(d, "u$2.cv", demo(100));
     }},
    {"links",
     [](const std::string& d) {
         put(d, "real.bin", demo(300));
         fs::create_symlink("real.bin", d + "/rel$1.cv");
         // This target holds the temporary directory's name, unlike the relative one above, and so
         // needs the DIR replacement in main to compare equal between runs.
         fs::create_symlink(d + "/real.bin", d + "/abs$1.cv");
         put(d, "p$1.cv", demo(200));
         put(d, "save/p.CV", demo(100));
         fs::create_directories(d + "/save");
         // A relative target is resolved from the link's own directory, here save, so the .. leads
         // back to p$1.cv beside it.
         fs::create_symlink("../p$1.cv", d + "/save/q.CV");
         put(d, "e$1.cv", demo(200));
         fs::create_symlink(d + "/e$1.cv", d + "/l$1.cv");
     }},
    {"many",
     [](const std::string& d) {
         // Gives 80 attempts, with no saved demo for levels 0, 3, 6 and 9. The frame counts fall
         // on both sides of the saved ones: level 8 has 408 saved, 188 in attempt 0 and 100 + (259
         // + 88) = 447 in attempt 7.
         for (int level = 0; level < 10; level++) {
             std::string l = "m" + std::to_string(level);
             if (level % 3 != 0)
                 put(d, "save/" + l + ".CV", demo(400 + level));
             for (int attempt = 0; attempt < 8; attempt++)
                 put(d, l + "$" + std::to_string(attempt) + ".cv",
                     demo(100 + (attempt * 37 + level * 11) % 600, attempt == 5 ? 1 : 2));
         }
     }},
    {"taken by a run cut short",
     [](const std::string& d) {
         put(d, "save/x.CV", demo(500));
         put(d, ".demosort-taken/x$1.cv", demo(300));
         // y.CV lies both here and in save, with 300 frames against 200, while x$1.cv lies only in
         // the taken directory.
         put(d, "save/.demosort-taken/y.CV", demo(300));
         put(d, "save/y.CV", demo(200));
         put(d, "w$1.cv", demo(100));
     }},
    {"no save directory",
     [](const std::string& d) {
         put(d, "a$1.cv", demo(400));
         put(d, "a$2.cv", demo(300));
     }},
};

// Seven sets of switches on seven collections, each with helpers off and on, make 98 runs when
// none is skipped.
const std::vector<std::vector<std::string>> SWITCHES = {
    {}, {"-v"}, {"-d"}, {"-d", "-v"}, {"-n", "-d", "-v"}, {"-q", "-d"}, {"--dry-run", "-d", "-v"},
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: call_log OUT\n";
        return 2;
    }
    std::ofstream out(argv[1]);
    // CALL_LOG_SKIP names collections to leave out (links on a share).
    const char* skip = getenv("CALL_LOG_SKIP");
    for (const collection& c : COLLECTIONS) {
        // The collection's whole name must occur in the variable: "links,many" leaves out both,
        // "link" leaves out neither.
        if (skip && strstr(skip, c.name))
            continue;
        for (const auto& options : SWITCHES) {
            for (long helpers : {READ_AHEAD_OFF, 0L}) {
                // Each run gets a new tree, since a scan may move or delete what the next one
                // needs.
                std::string top = make_temp_dir("calls");
                std::string dir = top + "/demos";
                fs::create_directories(dir);
                c.make(dir);
                fault_install();
                // The log is shared by all runs, so the lines of the last one go first. Recording
                // is on only around the scan, which keeps the set-up out.
                fault_log.clear();
                fault_recording = true;
                scan_result r = scan_in_process(options, dir, helpers);
                fault_recording = false;
                platform_use_host();
                out << "== " << c.name << " |";
                for (const std::string& o : options)
                    out << " " << o;
                out << " | helpers " << (helpers == 0 ? "from the first name" : "off") << "\n";
                out << "status " << r.status << "\n-- out\n" << r.out << "-- err\n" << r.err;
                out << "-- tree\n";
                for (const auto& kv : r.after) {
                    std::string bytes = kv.second;  // a link's target names the directory
                    // Starting over from the beginning ends, because DIR cannot bring back a path
                    // that ends in /demos.
                    for (size_t at; (at = bytes.find(dir)) != std::string::npos;)
                        bytes.replace(at, dir.size(), "DIR");
                    // The standard promises equal hashes for equal strings only within one
                    // execution, so comparing two logs relies on a library whose string hash is
                    // the same in each process.
                    out << kv.first << " " << std::hash<std::string>()(bytes) << "\n";
                }
                out << "-- calls\n";
                for (std::string line : fault_log) {
                    for (size_t at; (at = line.find(dir)) != std::string::npos;)
                        line.replace(at, dir.size(), "DIR");
                    out << line << "\n";
                }
                remove_tree(top);
            }
        }
    }
    return 0;
}
