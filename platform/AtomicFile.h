#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace kestrune {

// Raises EKestruneError when the name holds a NUL: the system would read it only up to
// there and so write another file.
void CheckFileName(const std::string& FileName);

// An output file that appears only when complete: the bytes go to an unnamed file in the
// target folder (O_TMPFILE), which Commit links into place, so that even a killed process
// leaves nothing behind; where the file system has no unnamed files, to a hidden named
// one that Commit renames. A file that is never committed (an error, an exception) is
// removed, so a failed write leaves no partial file and never touches an existing one. A
// file that replaces another keeps its permission bits, and its owner and group where the
// system permits; a new file gets 0666 under the umask.
class TAtomicFile {
 public:
  enum TMode {
    amReplace,    // an existing file of the name is replaced
    amNoReplace,  // an existing file is never replaced; Commit reports it instead
  };

  // Throws EKestruneError naming the file when the temporary file cannot be created.
  explicit TAtomicFile(const std::string& fileName, TMode mode = amReplace);
  // Bytes held in memory, for a picture encoded before its file is named: Bytes gives
  // them, and there is nothing to commit.
  struct TInMemory {};
  explicit TAtomicFile(TInMemory);
  TAtomicFile(const TAtomicFile&) = delete;
  TAtomicFile& operator=(const TAtomicFile&) = delete;
  ~TAtomicFile();

  const std::string& FileName() const { return fileName_; }
  // The temporary file's stream, for encoders that write through stdio.
  std::FILE* Stream() const { return stream_; }

  // Throws EKestruneError when the bytes cannot be written (disk full, size limit).
  void Write(const void* data, size_t size);
  // Puts the file in place and returns true; false in amNoReplace mode when a file of the
  // name exists (nothing is written then). Throws EKestruneError on any other failure.
  bool Commit();
  // What an in-memory file holds so far; valid until the next write.
  std::string_view Bytes();

 private:
  void Discard();

  std::string fileName_;
  std::string temporaryName_;  // empty for an unnamed file
  TMode mode_;
  std::FILE* stream_ = nullptr;
  char* memory_ = nullptr;
  size_t memorySize_ = 0;
};

}  // namespace kestrune
