#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "platform/Errors.h"

namespace kestrune {
namespace {

std::string FolderOf(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : fileName.substr(0, slash);
}

// The folder of the name, or its nearest parent that exists.
std::string ExistingFolderOf(const std::string& fileName) {
  std::string folder = FolderOf(fileName);
  struct stat info {};
  while (folder != "." && folder != "/" && ::stat(folder.c_str(), &info) != 0 && errno == ENOENT) folder = FolderOf(folder);
  return folder;
}

std::string RandomSuffix() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char digits[] = "0123456789abcdef";
  uint64_t bits = generator();
  std::string suffix;
  for (int i = 0; i < 12; ++i, bits >>= 4) suffix += digits[bits & 15];
  return suffix;
}

std::string TemporaryName(const std::string& folder) { return folder + "/.kestrune-" + RandomSuffix() + ".tmp"; }

[[noreturn]] void Fail(const std::string& what, const std::string& fileName, int error) {
  throw EKestruneError(what + " \"" + fileName + "\": " + std::strerror(error));
}

// An unnamed file is given its name through its /proc entry, which needs no privilege.
bool CanLinkUnnamedFiles() {
  static const bool available = ::access("/proc/self/fd", X_OK) == 0;
  return available;
}

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A file without a name in the folder, or -1 where the file system has none.
int OpenUnnamed(const std::string& folder) {
  if (!CanLinkUnnamedFiles()) return -1;
  return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
}

// A new named file in the folder, or -1 with the error.
int OpenNamed(const std::string& folder, std::string& name, int& error) {
  int fd = -1;
  error = EEXIST;
  for (int attempt = 0; attempt < 100 && fd < 0 && error == EEXIST; ++attempt) {
    name = TemporaryName(folder);
    fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    error = errno;
  }
  if (fd < 0) name.clear();
  return fd;
}

// The permission bits, and the owner and group where the system lets us set them, of the
// file that is about to be replaced. Set-user and set-group bits are not carried over.
void TakeOwnerAndMode(int fd, const std::string& replaced) {
  struct stat info {};
  if (::lstat(replaced.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  if (::fchown(fd, info.st_uid, info.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), info.st_gid) != 0) {
    // Not permitted: the file stays ours, with the mode below.
  }
  ::fchmod(fd, info.st_mode & 0777);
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

bool PlaceNamed(const std::string& temporary, const std::string& target, bool replace, int& error) {
  if (!replace) return RenameNoReplace(temporary, target, error);
  if (::rename(temporary.c_str(), target.c_str()) == 0) return true;
  error = errno;
  return false;
}

// Links the unnamed file to its name; a file to be replaced is replaced in one rename,
// through a named link that exists only for that moment.
bool PlaceUnnamed(int fd, const std::string& target, bool replace, int& error) {
  const std::string self = ProcPath(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  error = errno;
  if (error != EEXIST || !replace) return false;
  std::string temporary;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    temporary = TemporaryName(FolderOf(target));
    error = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
  }
  if (error != 0) return false;
  if (PlaceNamed(temporary, target, true, error)) return true;
  ::unlink(temporary.c_str());
  return false;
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
  Open(FolderOf(fileName));
}

TAtomicFile::TAtomicFile(const TAhead& ahead) : fileName_(ahead.NearName), mode_(amReplace) {
  CheckFileName(ahead.NearName);
  Open(ExistingFolderOf(ahead.NearName));
}

TAtomicFile::~TAtomicFile() { Discard(); }

void TAtomicFile::Open(const std::string& folder) {
  int error = 0;
  int fd = OpenUnnamed(folder);
  if (fd < 0) fd = OpenNamed(folder, temporaryName_, error);
  if (fd < 0) Fail("Cannot create file", fileName_, error);
  stream_ = ::fdopen(fd, "wb");
  if (stream_ == nullptr) {
    error = errno;
    ::close(fd);
    Discard();
    Fail("Cannot create file", fileName_, error);
  }
}

void TAtomicFile::Discard() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (written_ >= 0) {
    ::close(written_);
    written_ = -1;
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

// The file stays open for its placing; the unnamed file is linked only after its stream is
// closed, so that a failed close keeps it from its name.
void TAtomicFile::CloseStream() {
  if (written_ >= 0) return;
  if (stream_ == nullptr) Fail("Cannot write file", fileName_, EBADF);
  std::FILE* stream = std::exchange(stream_, nullptr);
  written_ = ::dup(::fileno(stream));
  int error = written_ < 0 ? errno : 0;
  if ((std::fflush(stream) != 0 || std::ferror(stream)) && error == 0) error = errno ? errno : EIO;
  if (std::fclose(stream) != 0 && error == 0) error = errno;
  if (error != 0) {
    Discard();
    Fail("Cannot write file", fileName_, error);
  }
}

bool TAtomicFile::Commit() { return CommitAs(fileName_, mode_); }

bool TAtomicFile::CommitAs(const std::string& fileName, TMode mode) {
  CheckFileName(fileName);
  fileName_ = fileName;
  mode_ = mode;
  CloseStream();
  int error = 0;
  if (Place(error)) {
    temporaryName_.clear();
    Discard();
    return true;
  }
  if (error == EXDEV) return CopyTo(fileName, mode);
  struct stat target {};
  // A folder of the name is no file that a next free name could avoid.
  if (error == EEXIST && ::stat(fileName_.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) error = EISDIR;
  if (error == EEXIST) return false;
  Discard();
  Fail("Cannot create file", fileName_, error);
}

bool TAtomicFile::Place(int& error) {
  const bool replace = mode_ == amReplace;
  if (replace) TakeOwnerAndMode(written_, fileName_);
  return temporaryName_.empty() ? PlaceUnnamed(written_, fileName_, replace, error)
                                : PlaceNamed(temporaryName_, fileName_, replace, error);
}

bool TAtomicFile::CopyTo(const std::string& fileName, TMode mode) {
  TAtomicFile copy(fileName, mode);
  std::vector<char> buffer(size_t{1} << 20);
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(written_, buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail("Cannot write file", fileName_, errno);
    if (got == 0) break;
    copy.Write(buffer.data(), static_cast<size_t>(got));
    at += got;
  }
  if (!copy.Commit()) return false;
  Discard();
  return true;
}

}  // namespace kestrune
