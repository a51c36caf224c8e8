#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "platform/Errors.h"

namespace kestrune {
namespace {

std::string FolderOf(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : fileName.substr(0, slash);
}

std::string RandomSuffix() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char digits[] = "0123456789abcdef";
  uint64_t bits = generator();
  std::string suffix;
  for (int i = 0; i < 12; ++i, bits >>= 4) suffix += digits[bits & 15];
  return suffix;
}

[[noreturn]] void Fail(const std::string& what, const std::string& fileName, int error) {
  throw EKestruneError(what + " \"" + fileName + "\": " + std::strerror(error));
}

// Moves the finished file to its name unless one exists; false when it does. File systems
// without the no-replace rename get a hard link, which fails on an existing name too.
bool RenameNoReplace(const std::string& from, const std::string& to, int& error) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  error = errno;
  if (error != EINVAL && error != ENOSYS) return false;
  if (::link(from.c_str(), to.c_str()) != 0) {
    error = errno;
    return false;
  }
  ::unlink(from.c_str());
  return true;
}

}  // namespace

void CheckFileName(const std::string& fileName) {
  if (fileName.find('\0') == std::string::npos) return;
  std::string shown;  // a message is read up to its first NUL too
  for (const char c : fileName) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
  throw EKestruneError("File name holds a NUL character: " + shown);
}

TAtomicFile::TAtomicFile(const std::string& fileName, TMode mode) : fileName_(fileName), mode_(mode) {
  CheckFileName(fileName);
  const std::string folder = FolderOf(fileName);
  int fd = -1;
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && fd < 0 && error == EEXIST; ++attempt) {
    temporaryName_ = folder + "/.kestrune-" + RandomSuffix() + ".tmp";
    fd = ::open(temporaryName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    error = errno;
  }
  if (fd < 0) Fail("Cannot create file", fileName, error);
  stream_ = ::fdopen(fd, "wb");
  if (stream_ == nullptr) {
    error = errno;
    ::close(fd);
    ::unlink(temporaryName_.c_str());
    Fail("Cannot create file", fileName, error);
  }
}

TAtomicFile::~TAtomicFile() { Discard(); }

void TAtomicFile::Discard() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!temporaryName_.empty()) {
    ::unlink(temporaryName_.c_str());
    temporaryName_.clear();
  }
}

void TAtomicFile::Write(const void* data, size_t size) {
  if (stream_ == nullptr) Fail("Cannot write file", fileName_, EBADF);
  if (size != 0 && std::fwrite(data, 1, size, stream_) != size) Fail("Cannot write file", fileName_, errno);
}

bool TAtomicFile::Commit() {
  if (stream_ == nullptr) Fail("Cannot write file", fileName_, EBADF);
  int error = 0;
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) error = errno ? errno : EIO;
  if (std::fclose(stream_) != 0 && error == 0) error = errno;
  stream_ = nullptr;
  if (error != 0) {
    Discard();
    Fail("Cannot write file", fileName_, error);
  }
  bool placed = false;
  if (mode_ == amReplace) {
    placed = ::rename(temporaryName_.c_str(), fileName_.c_str()) == 0;
    error = errno;
  } else {
    placed = RenameNoReplace(temporaryName_, fileName_, error);
  }
  if (placed) {
    temporaryName_.clear();
    return true;
  }
  Discard();
  struct stat target {};
  // A folder of the name is no file that a next free name could avoid.
  if (error == EEXIST && ::stat(fileName_.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) error = EISDIR;
  if (error == EEXIST) return false;
  Fail("Cannot create file", fileName_, error);
}

}  // namespace kestrune
