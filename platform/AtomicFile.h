#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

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
  // A file written before its name is fixed, for a picture encoded ahead of its turn: the
  // bytes go to a file without a name in the folder of NearName, or in its nearest existing
  // parent while that folder does not exist yet; CommitAs names it.
  struct TAhead {
    std::string NearName;
  };
  explicit TAtomicFile(const TAhead& ahead);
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
  // Commit under a name given now. After false the file waits for another name; a name on
  // another file system gets a copy of the bytes.
  bool CommitAs(const std::string& fileName, TMode mode);

 private:
  void Open(const std::string& folder);
  void CloseStream();
  bool Place(int& error);
  bool CopyTo(const std::string& fileName, TMode mode);
  void Discard();

  std::string fileName_;
  std::string temporaryName_;  // empty for an unnamed file
  TMode mode_;
  std::FILE* stream_ = nullptr;
  int written_ = -1;  // the file, once its stream is closed
};

}  // namespace kestrune
