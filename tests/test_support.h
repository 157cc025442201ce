// Helpers for tests on real files: a fresh temporary directory, reading a
// file back, and a listing of a whole tree with its contents.
#pragma once

#include <map>
#include <ostream>
#include <string>

/// A tree of files as list_tree gives it: each entry's path and contents.
/// A test's failure prints it as each file's size and a short hash, and,
/// beside the tree it was compared with, where each file first differs.
struct file_tree : std::map<std::string, std::string> {
    using std::map<std::string, std::string>::map;
    file_tree() = default;
    file_tree(const std::map<std::string, std::string>& files)
        : std::map<std::string, std::string>(files)
    {
    }
};

bool operator==(const file_tree& a, const file_tree& b);
bool operator!=(const file_tree& a, const file_tree& b);
void PrintTo(const file_tree& tree, std::ostream* out);

/// Makes a new empty directory under the system's temporary directory.
std::string make_temp_dir(const char* tag);

/// Removes a tree, symlinks not followed.
void remove_tree(const std::string& path);

/// Copies the tree at from to to, each file with its last write time.
void copy_tree(const std::string& from, const std::string& to);

/// The bytes of the file at path, or "<missing>".
std::string read_file(const std::string& path);

/// Every entry below root by relative path ('/'-separated): a file's bytes,
/// "<dir>", "<fifo>", "<link:TARGET>" or "<other>".
file_tree list_tree(const std::string& root);
