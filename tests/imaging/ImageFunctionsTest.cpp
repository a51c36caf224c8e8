/*
 * Checks that NullProgress accepts any value, and that OrNullProgress turns an empty procedure
 * into a callable one.
 */
#include "imaging/ImageFunctions.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(NullProgressTest, DoesNothing) {
  NullProgress(0);
  NullProgress(-7);
  TProgressProc empty;
  // The test passes only if the returned procedure is non-empty, so the call below can go ahead.
  EXPECT_TRUE(static_cast<bool>(OrNullProgress(empty)));
  OrNullProgress(empty)(50);
}

}  // namespace
}  // namespace kestrune
