#include "codecs/GifErrors.h"

#include <gtest/gtest.h>

#include <gif_lib.h>

namespace kestrune {
namespace {

// Codes without a library text used to reach std::string as a null pointer.
TEST(GifErrorsTest, EveryCodeGivesAText) {
  const struct {
    int code;
    std::string text;
  } cases[] = {
      {D_GIF_ERR_NOT_GIF_FILE, GifErrorString(D_GIF_ERR_NOT_GIF_FILE)},
      {E_GIF_ERR_WRITE_FAILED, GifErrorString(E_GIF_ERR_WRITE_FAILED)},
      {0, "error 0"},
      {-7, "error -7"},
      {9999, "error 9999"},
  };
  for (const auto& c : cases) EXPECT_EQ(GifErrorText(c.code), c.text) << c.code;
}

}  // namespace
}  // namespace kestrune
