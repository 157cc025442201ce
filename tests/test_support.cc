/*
 * Gives tests throwaway directories and turns a directory tree into a map that one equality check
 * can compare. A test fills a fresh directory, runs code on it, lists what is left and removes it.
 * The listing recurses from the root and holds each regular file's whole contents in memory.
 */
#include "tests/test_support.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

std::string make_temp_dir(const char* tag)
{
    static std::atomic<unsigned> serial{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // create_directory returns false for a name already there, so the loop tries again with the
    // next serial.
    for (;;) {
        fs::path dir =
            fs::temp_directory_path() / (std::string("demosort-") + tag + "-" +
                                         std::to_string(stamp) + "-" + std::to_string(serial++));
        std::error_code error;
        if (fs::create_directory(dir, error))
            return dir.string();
    }
}

void remove_tree(const std::string& path)
{
    std::error_code error;
    fs::remove_all(path, error);
}

void copy_tree(const std::string& from, const std::string& to)
{
    fs::copy(from, to, fs::copy_options::recursive);
    // Copies get new write times, and the sorter leaves a demo changed less than 2 seconds ago in
    // place, so the old times are put back.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(from)) {
        if (entry.is_symlink() || !entry.is_regular_file())
            continue;
        std::error_code error;
        fs::last_write_time(fs::path(to) / entry.path().lexically_relative(from),
                            entry.last_write_time(), error);
    }
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    std::ostringstream bytes;
    // An empty file sets failbit on bytes, but str() still gives "", distinct from "<missing>".
    bytes << in.rdbuf();
    return bytes.str();
}

static void list_into(std::map<std::string, std::string>& tree, const fs::path& root,
                      const fs::path& dir)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        std::string rel = entry.path().lexically_relative(root).generic_string();
        fs::file_status status = entry.symlink_status();
        // Tested first, on the unfollowed status: a link to a directory is recorded, not walked
        // into.
        if (fs::is_symlink(status)) {
            tree[rel] = "<link:" + fs::read_symlink(entry.path()).string() + ">";
        } else if (fs::is_directory(status)) {
            tree[rel] = "<dir>";
            list_into(tree, root, entry.path());
        } else if (fs::is_regular_file(status)) {
            tree[rel] = read_file(entry.path().string());
        } else if (fs::is_fifo(status)) {
            tree[rel] = "<fifo>";
        } else {
            tree[rel] = "<other>";
        }
    }
}

std::map<std::string, std::string> list_tree(const std::string& root)
{
    std::map<std::string, std::string> tree;
    list_into(tree, root, root);
    return tree;
}
