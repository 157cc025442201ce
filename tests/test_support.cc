/*
 * Gives tests scratch directories and turns a directory tree on disk into a map from relative path
 * to contents, so that two trees can be compared as values. The listing walks the directories
 * recursively and reads regular files whole, while other kinds of entry become short markers.
 * Comparing two listings records their addresses per thread, and the printer uses that record to
 * add notes on the differences. A listing must therefore still be alive when the one it was
 * compared with is printed.
 */
#include "tests/test_support.h"

#include <cstdio>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

std::string make_temp_dir(const char* tag)
{
    // Shared by all threads, so concurrent calls in one process never build the same name, even
    // with equal clock stamps.
    static std::atomic<unsigned> serial{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (;;) {
        fs::path dir =
            fs::temp_directory_path() / (std::string("demosort-") + tag + "-" +
                                         std::to_string(stamp) + "-" + std::to_string(serial++));
        std::error_code error;
        // False without an error means the directory already existed; the next turn then tries a
        // new serial, so an old directory is never handed out.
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
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(from)) {
        // is_regular_file follows links, so links are ruled out first.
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
    bytes << in.rdbuf();
    return bytes.str();
}

static void list_into(std::map<std::string, std::string>& tree, const fs::path& root,
                      const fs::path& dir)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        std::string rel = entry.path().lexically_relative(root).generic_string();
        // The status of the entry itself, not of a link's target: a link to a parent directory is
        // recorded and not descended into, which would never end.
        fs::file_status status = entry.symlink_status();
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

file_tree list_tree(const std::string& root)
{
    file_tree tree;
    list_into(tree, root, root);
    return tree;
}

// The two trees last compared, so that the one printed after a failed
// comparison can say where its files differ from the other's.
static thread_local const file_tree* compared[2];

bool operator==(const file_tree& a, const file_tree& b)
{
    compared[0] = &a;
    compared[1] = &b;
    // The casts pick std::map's comparison; without them this operator would call itself.
    return static_cast<const std::map<std::string, std::string>&>(a) ==
           static_cast<const std::map<std::string, std::string>&>(b);
}

bool operator!=(const file_tree& a, const file_tree& b)
{
    return !(a == b);
}

void PrintTo(const file_tree& tree, std::ostream* out)
{
    const file_tree* other = compared[0] == &tree   ? compared[1]
                             : compared[1] == &tree ? compared[0]
                                                    : nullptr;
    *out << "{";
    const char* comma = "";
    for (const auto& kv : tree) {
        *out << comma << "\n    " << kv.first << ": ";
        comma = ",";
        const std::string& bytes = kv.second;
        // The explicit length 2 keeps the NUL in the search set; a plain literal would end before
        // it.
        if (bytes.size() < 40 &&
            bytes.find_first_of(std::string("\0\xff", 2)) == std::string::npos) {
            *out << "\"" << bytes << "\"";
        } else {
            unsigned hash = 2166136261u;  // FNV-1a
            // Unsigned, so that a byte such as 0xff changes only the low eight bits before the
            // multiplication.
            for (unsigned char c : bytes)
                hash = (hash ^ c) * 16777619u;
            char text[32];
            snprintf(text, sizeof text, "%08x", hash);
            *out << bytes.size() << " bytes, hash " << text;
        }
        auto there = other ? other->find(kv.first) : tree.end();
        if (!other)
            continue;
        if (there == other->end()) {
            *out << " (not in the other)";
        } else if (there->second != bytes) {
            // "abc" against "abd" gives 2; when one is a prefix of the other, the shorter length.
            size_t at = 0;
            while (at < bytes.size() && at < there->second.size() && bytes[at] == there->second[at])
                at++;
            *out << " (differs from offset " << at << ")";
        }
    }
    *out << (tree.empty() ? "}" : "\n}");
}
