// A directory tree as text, for tests that need "exactly as it was": every entry below a root,
// in byte order of its relative path, with its kind, permission bits and bytes (a symbolic
// link's target). Two dumps are equal when the trees hold the same files, bytes and modes.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tree_dump {

inline std::string Dump(const std::string& root) {
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) return "(missing)\n";
  std::vector<std::string> lines;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string path = it->path().string();
    const std::string rel = path.substr(root.size());
    if (::lstat(path.c_str(), &st) != 0) continue;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
    std::string line = rel + " " + mode + " ";
    if (S_ISDIR(st.st_mode)) {
      line += "dir";
    } else if (S_ISLNK(st.st_mode)) {
      line += "link -> " + std::filesystem::read_symlink(path).string();
    } else if (S_ISREG(st.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      line += "file " + std::to_string(st.st_size) + ":" + bytes.str();
    } else {
      line += "special";
    }
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// Every entry below root (and root itself, unless with_root is false) with its inode and
// modification time, in byte order of the relative path: equal when nothing was replaced,
// written or touched.
inline std::string Times(const std::string& root, bool with_root = true) {
  std::vector<std::string> lines;
  std::error_code ec;
  auto line = [&](const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    lines.push_back(path.substr(root.size()) + " " + std::to_string(st.st_ino) + " " +
                    std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec));
  };
  if (with_root) line(root);
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    line(it->path().string());
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Names of temporary files (".<name>.tmp<digits>") anywhere below root.
inline std::vector<std::string> TempFiles(const std::string& root) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 1 && name[0] == '.' && name.find(".tmp") != std::string::npos)
      found.push_back(it->path().string());
  }
  return found;
}

}  // namespace tree_dump
