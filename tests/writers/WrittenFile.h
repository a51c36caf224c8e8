#pragma once
// Running one writer into a file of a fresh folder, for the writers' tests.

#include <gtest/gtest.h>

#include <string>

#include "platform/AtomicFile.h"
#include "platform/Errors.h"
#include "tests/support/TempFolder.h"

namespace kestrune::testing_support {

// The bytes that write(file) leaves in a committed file called name.
template <typename TWrite>
std::string WrittenBytes(const std::string& name, TWrite write) {
  TTempFolder folder;
  TAtomicFile file(folder.File(name));
  write(file);
  file.Commit();
  return ReadFile(folder.File(name));
}

// write(file) raises an error that names the file, and leaves no file behind.
template <typename TWrite>
void ExpectWriteFailsNamingTheFile(const std::string& name, TWrite write) {
  TTempFolder folder;
  try {
    TAtomicFile file(folder.File(name));
    write(file);
    ADD_FAILURE() << "no error";
  } catch (const EKestruneError& e) {
    EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
  }
  EXPECT_TRUE(folder.Entries().empty());
}

}  // namespace kestrune::testing_support
