/*
 * Splits paths at "/" only, and makes a path absolute by folding "." and ".." the way the system
 * resolves them.
 */
#include "batch/PathNames.h"

#include <filesystem>
#include <system_error>

namespace kestrune {

std::string ExtractFilePath(const std::string& Path) {
  const size_t slash = Path.rfind('/');
  return slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& Path) {
  const size_t slash = Path.rfind('/');
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

std::string ExtractFileExt(const std::string& Path) {
  const std::string name = ExtractFileName(Path);
  const size_t dot = name.rfind('.');
  // Only the file name is searched, so "/a.b/c" gives "" and "x.tar.gz" gives ".gz".
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string ExtractFileDir(const std::string& Path) {
  std::string folder = ExtractFilePath(Path);
  // "/a/b/c.jpg" gives "/a/b"; a bare "c.jpg" gives "".
  if (!folder.empty()) folder.pop_back();
  return folder;
}

std::string ExpandFileName(const std::string& Path) {
  if (Path.empty()) return Path;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(Path, error);
  // If the path cannot be made absolute, it is returned unchanged.
  if (error) return Path;
  std::filesystem::path folded = absolute.root_path();
  for (const std::filesystem::path& part : absolute.relative_path()) {
    if (part == ".") continue;
    if (part != "..") {
      folded /= part;
      continue;
    }
    // The system takes ".." after a symbolic link as the parent of the link's target.
    if (std::filesystem::is_symlink(folded, error)) {
      const std::filesystem::path target = std::filesystem::canonical(folded, error);
      if (!error) folded = target;
    }
    // At the root this stays "/".
    folded = folded.parent_path();
  }
  return folded.string();
}

}  // namespace kestrune
