/*
 * Checks TAtomicFile, which writes bytes out of sight and gives them a name only on Commit or
 * CommitAs. The tests show that replace and no-replace modes decide whether an existing name is
 * taken over. A replaced file keeps its permission bits and owner. A killed, uncommitted, failing
 * or full-disk write leaves the old file and no extra entries. A file opened with TAhead may get
 * its name later, even on another file system. WriteWhole and HasUnnamedFiles are shared helpers.
 */
#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <string>

#include "platform/Errors.h"
#include "platform/TextFiles.h"
#include "tests/support/FullDisk.h"
#include "tests/support/TempFolder.h"

namespace kestrune {
namespace {

using testing_support::ReadFile;
using testing_support::TTempFolder;
using testing_support::WriteFile;

using TNames = std::vector<std::string>;

// Writes all bytes and then commits. If the constructor, Write or Commit throws, *placed keeps
// whatever the caller put there.
void WriteWhole(const std::string& fileName, const std::string& bytes, TAtomicFile::TMode mode, bool* placed) {
  TAtomicFile file(fileName, mode);
  file.Write(bytes.data(), bytes.size());
  *placed = file.Commit();
}

bool HasUnnamedFiles(const TTempFolder& folder) {
  // An O_TMPFILE open succeeds only where the kernel and file system support files without a name.
  // The probe is closed at once, so it leaves nothing behind.
  const int probe = ::open(folder.Path().c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (probe >= 0) ::close(probe);
  return probe >= 0;
}

TEST(AtomicFileTest, CommittedFilesAppearWholeAndLeaveNothingElse) {
  struct Case {
    int line;
    bool existing;
    TAtomicFile::TMode mode;
    bool placed;
    std::string content;
  };
  const Case cases[] = {
      {__LINE__, false, TAtomicFile::amReplace, true, "new"},
      {__LINE__, true, TAtomicFile::amReplace, true, "new"},
      {__LINE__, false, TAtomicFile::amNoReplace, true, "new"},
      {__LINE__, true, TAtomicFile::amNoReplace, false, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TTempFolder folder;
    if (c.existing) WriteFile(folder.File("out.bin"), "old");
    // Starts opposite to the expected value, so the check passes only if Commit really set it.
    bool placed = !c.placed;
    WriteWhole(folder.File("out.bin"), "new", c.mode, &placed);
    EXPECT_EQ(placed, c.placed);
    EXPECT_EQ(ReadFile(folder.File("out.bin")), c.content);
    // Exactly one entry means no temporary file was left.
    EXPECT_EQ(folder.Entries(), TNames{"out.bin"});
  }
}

TEST(AtomicFileTest, NewFilesGetTheUsualPermissions) {
  TTempFolder folder;
  // With umask 022 a new file gets 0666 & ~022 = 0644.
  const mode_t previous = ::umask(022);
  bool placed = false;
  WriteWhole(folder.File("out.bin"), "x", TAtomicFile::amReplace, &placed);
  ::umask(previous);
  struct stat info {};
  ASSERT_EQ(::stat(folder.File("out.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// A replaced file's permissions stay: a private picture or settings file must not become
// readable by others.
TEST(AtomicFileTest, AReplacementKeepsTheModeOfTheFileItReplaces) {
  struct Case {
    int line;
    int existingMode;  // -1: no file yet
    mode_t umask;
    bool throughText;  // the settings and text writer rather than the image writers' file
    mode_t expected;
  };
  // An existing file's bits win over the umask: 0640 stays 0640 under umask 077. The setuid bit of
  // 04755 is not kept, and the comparison covers all 07777 bits. A new file under umask 077 gets
  // 0666 & ~077 = 0600.
  const Case cases[] = {
      {__LINE__, 0600, 022, false, 0600}, {__LINE__, 0600, 022, true, 0600}, {__LINE__, 0640, 077, false, 0640},
      {__LINE__, 0755, 022, false, 0755}, {__LINE__, 04755, 022, false, 0755}, {__LINE__, -1, 022, false, 0644},
      {__LINE__, -1, 077, true, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TTempFolder folder;
    const std::string name = folder.File("out.bin");
    if (c.existingMode >= 0) {
      WriteFile(name, "old");
      ASSERT_EQ(::chmod(name.c_str(), static_cast<mode_t>(c.existingMode)), 0);
    }
    const mode_t previous = ::umask(c.umask);
    bool placed = false;
    // Goes through the text writer, so both writers are held to the same rule.
    if (c.throughText) ReplaceFileContents(name, "new");
    else WriteWhole(name, "new", TAtomicFile::amReplace, &placed);
    ::umask(previous);
    struct stat info {};
    ASSERT_EQ(::stat(name.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.expected);
    EXPECT_EQ(ReadFile(name), "new");
  }
}

TEST(AtomicFileTest, AReplacementKeepsTheOwnerWherePermitted) {
  // Only root may hand a file to another owner.
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser may give a file to another owner";
  TTempFolder folder;
  const std::string name = folder.File("out.bin");
  WriteFile(name, "old");
  // Root may set any numeric ids; they need not belong to an account.
  ASSERT_EQ(::chown(name.c_str(), 1234, 5678), 0);
  bool placed = false;
  WriteWhole(name, "new", TAtomicFile::amReplace, &placed);
  struct stat info {};
  ASSERT_EQ(::stat(name.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 1234u);
  EXPECT_EQ(info.st_gid, 5678u);
}

// Where the file system has unnamed files, a process killed in the middle of a write
// leaves nothing in the folder.
TEST(AtomicFileTest, AKilledWriteLeavesNothing) {
  TTempFolder folder;
  if (!HasUnnamedFiles(folder)) GTEST_SKIP() << "no unnamed files on this file system";
  WriteFile(folder.File("out.bin"), "old");
  // The child writes and flushes so that the bytes reach the kernel, then kills itself. No
  // destructor and no commit run.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child never leaves this branch, because the SIGKILL ends it.
  if (child == 0) {
    TAtomicFile file(folder.File("out.bin"));
    file.Write(std::string(100000, 'x').data(), 100000);
    std::fflush(file.Stream());
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(folder.Entries(), TNames{"out.bin"});
  EXPECT_EQ(ReadFile(folder.File("out.bin")), "old");
}

TEST(AtomicFileTest, AnUncommittedFileLeavesNoTraceAndTheOldFileIntact) {
  TTempFolder folder;
  WriteFile(folder.File("out.bin"), "old");
  try {
    TAtomicFile file(folder.File("out.bin"));
    file.Write("partial", 7);
    // Leaving the scope destroys the file without a commit.
    throw EKestruneError("encoder failed");
  } catch (const EKestruneError&) {
  }
  EXPECT_EQ(ReadFile(folder.File("out.bin")), "old");
  EXPECT_EQ(folder.Entries(), TNames{"out.bin"});
}

TEST(AtomicFileTest, ACommittedFileTakesNoMoreBytes) {
  TTempFolder folder;
  TAtomicFile file(folder.File("out.bin"));
  file.Write("abc", 3);
  EXPECT_TRUE(file.Commit());
  // After a commit, both Write and Commit throw, and the committed bytes stay as they were.
  EXPECT_THROW(file.Write("d", 1), EKestruneError);
  EXPECT_THROW(file.Commit(), EKestruneError);
  EXPECT_EQ(ReadFile(folder.File("out.bin")), "abc");
}

TEST(AtomicFileTest, UnwritablePlacesRaiseNamingTheFile) {
  TTempFolder folder;
  WriteFile(folder.File("plain"), "x");
  std::filesystem::create_directory(folder.Path() / "sub");
  // A missing folder, and a path whose parent is a plain file, both fail in the constructor. The
  // error message must contain the full name.
  const std::string names[] = {folder.File("missing/out.bin"), folder.File("plain/out.bin")};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    try {
      TAtomicFile file(name);
      FAIL() << "no error";
    } catch (const EKestruneError& e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
  }
  // A folder of the target's name is neither replaced nor reported as a taken name.
  for (TAtomicFile::TMode mode : {TAtomicFile::amReplace, TAtomicFile::amNoReplace}) {
    bool placed = false;
    // A folder with the target's name makes both modes throw; no-replace does not just return
    // false.
    EXPECT_THROW(WriteWhole(folder.File("sub"), "x", mode, &placed), EKestruneError);
  }
  EXPECT_EQ(folder.Entries(), (TNames{"plain", "sub"}));
}

TEST(AtomicFileTest, AReadOnlyFolderRaisesAndStaysUntouched) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind the superuser";
  TTempFolder folder;
  WriteFile(folder.File("out.bin"), "old");
  ::chmod(folder.Path().c_str(), 0555);
  bool placed = false;
  EXPECT_THROW(WriteWhole(folder.File("out.bin"), "new", TAtomicFile::amReplace, &placed), EKestruneError);
  ::chmod(folder.Path().c_str(), 0755);
  EXPECT_EQ(ReadFile(folder.File("out.bin")), "old");
  EXPECT_EQ(folder.Entries(), TNames{"out.bin"});
}

// A file written ahead is named only at its turn: until then the folder shows nothing, and
// a taken name leaves it waiting for the next one.
TEST(AtomicFileTest, AFileWrittenAheadTakesTheNameGivenAtItsTurn) {
  struct Case {
    int line;
    std::vector<std::string> existing;  // names taken before the commit
    TAtomicFile::TMode mode;
    // Every name but the last is expected to be taken, and only the last is placed.
    TNames tries;         // names offered in turn, the last one placed
    TNames entries;
  };
  const Case cases[] = {
      {__LINE__, {}, TAtomicFile::amNoReplace, {"a.bin"}, {"a.bin"}},
      {__LINE__, {"a.bin"}, TAtomicFile::amReplace, {"a.bin"}, {"a.bin"}},
      {__LINE__, {"a.bin", "a_1.bin"}, TAtomicFile::amNoReplace, {"a.bin", "a_1.bin", "a_2.bin"},
       {"a.bin", "a_1.bin", "a_2.bin"}},
      {__LINE__, {}, TAtomicFile::amNoReplace, {"sub/new/a.bin"}, {"sub"}},  // the folder made meanwhile
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TTempFolder folder;
    // Opened with TAhead, the file needs no existing folder, unlike the plain constructor above.
    TAtomicFile file(TAtomicFile::TAhead{folder.File(c.tries.back())});
    file.Write("new", 3);
    for (const std::string& name : c.existing) WriteFile(folder.File(name), "old");
    std::filesystem::create_directories(std::filesystem::path(folder.File(c.tries.back())).parent_path());
    for (size_t i = 0; i < c.tries.size(); ++i) {
      // CommitAs returns false for each taken name and true only for the last one.
      EXPECT_EQ(file.CommitAs(folder.File(c.tries[i]), c.mode), i + 1 == c.tries.size()) << c.tries[i];
    }
    EXPECT_EQ(ReadFile(folder.File(c.tries.back())), "new");
    for (const std::string& name : c.existing) {
      if (name != c.tries.back()) {
        EXPECT_EQ(ReadFile(folder.File(name)), "old");
      }
    }
    EXPECT_EQ(folder.Entries(), c.entries);
  }
}

TEST(AtomicFileTest, AFileWrittenAheadLeavesNothingUntilNamedAndNothingWhenDropped) {
  TTempFolder folder;
  {
    // The folder "missing" does not exist, yet opening succeeds because no name is given yet.
    TAtomicFile file(TAtomicFile::TAhead{folder.File("missing/a.bin")});
    file.Write(std::string(100000, 'x').data(), 100000);
    std::fflush(file.Stream());
    // Only unnamed files promise an empty folder while writing; elsewhere a temporary file may be
    // visible until the file is dropped.
    if (HasUnnamedFiles(folder)) {
      EXPECT_TRUE(folder.Entries().empty());
    }
  }
  EXPECT_TRUE(folder.Entries().empty());
}

// Named on another file system, the file is copied there whole.
TEST(AtomicFileTest, AFileWrittenAheadIsCopiedToAnotherFileSystem) {
  TTempFolder folder;
  struct stat here {}, there {};
  // A different st_dev means /dev/shm is on another file system, where rename cannot move the
  // file, so CommitAs has to copy it.
  if (::stat(folder.Path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev ||
      ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second writable file system";
  }
  // The process id keeps parallel runs from sharing a name.
  const std::string target = "/dev/shm/kestrune-test-" + std::to_string(::getpid()) + ".bin";
  const std::string bytes(3000000, 'y');
  TAtomicFile file(TAtomicFile::TAhead{folder.File("a.bin")});
  file.Write(bytes.data(), bytes.size());
  EXPECT_TRUE(file.CommitAs(target, TAtomicFile::amNoReplace));
  EXPECT_EQ(ReadFile(target), bytes);
  ::unlink(target.c_str());
  EXPECT_TRUE(folder.Entries().empty());
}

// A full disk, simulated by a file-size limit in a child process: the write fails, the
// previous file stays, no temporary file is left.
TEST(AtomicFileTest, AFullDiskLeavesThePreviousFile) {
  TTempFolder folder;
  const std::string name = folder.File("out.bin");
  WriteFile(name, "old");
  // The child's file-size limit is 4096 bytes, below the 100000 written. The child exits 3 when
  // the error is raised and 0 if the write succeeds.
  const int code = testing_support::ExitCodeOnAFullDisk(4096, [&] {
    try {
      bool placed = false;
      WriteWhole(name, std::string(100000, 'x'), TAtomicFile::amReplace, &placed);
    } catch (const EKestruneError&) {
      return 3;
    }
    return 0;
  });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(ReadFile(name), "old");
  EXPECT_EQ(folder.Entries(), TNames{"out.bin"});
}

}  // namespace
}  // namespace kestrune
