// Helpers for tests on real files: a fresh temporary directory, reading a
// file back, and a listing of a whole tree with its contents.
#pragma once

#include <map>
#include <string>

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
std::map<std::string, std::string> list_tree(const std::string& root);
