#include "batch/PathNames.h"

#include <unistd.h>

#include <climits>
#include <vector>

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
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string ExtractFileDir(const std::string& Path) {
  std::string folder = ExtractFilePath(Path);
  if (!folder.empty()) folder.pop_back();
  return folder;
}

std::string ExpandFileName(const std::string& Path) {
  if (Path.empty() || Path.front() == '/') return Path;
  std::vector<char> buffer(PATH_MAX);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return Path;
  std::string folder(buffer.data());
  if (folder.back() != '/') folder += '/';
  return folder + Path;
}

}  // namespace kestrune
