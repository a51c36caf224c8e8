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
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string ExtractFileDir(const std::string& Path) {
  std::string folder = ExtractFilePath(Path);
  if (!folder.empty()) folder.pop_back();
  return folder;
}

std::string ExpandFileName(const std::string& Path) {
  if (Path.empty()) return Path;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(Path, error);
  return error ? Path : absolute.lexically_normal().string();
}

}  // namespace kestrune
