/*
 * Checks that JPEG encoding and decoding through the reused-memory pool give the same bytes and
 * pixels as libjpeg's own allocator. It also checks that the pool fails in the same way when
 * arrays exceed the memory limit, and that any failed allocation during writing is reported as
 * running out of memory. Calls to libjpeg go through local helpers that catch library errors with
 * setjmp and longjmp, turning them into a false return with the formatted message. The fixture
 * empties the idle pool before and after each test, so pool sizes seen in one test do not come
 * from another.
 */
#include "codecs/JpegMemory.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jerror.h>

#include "codecs/JpegWriter.h"
#include "platform/ReusedMemory.h"
#include "tests/support/FailingAllocation.h"
#include "tests/support/TempFolder.h"

namespace kestrune {
namespace {

struct TPicture {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Rgb;
};

// Noise over a slope, or the slope alone: the first leaves every coefficient block busy,
// the second mostly zero, which a block that held the first must not show through.
TPicture Photo(int width, int height, bool noisy) {
  // The buffer holds width × height pixels of three bytes each, in RGB order, as the encoder reads
  // them.
  TPicture picture{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
  uint32_t seed = 7;
  for (size_t i = 0; i < picture.Rgb.size(); ++i) {
    // A fixed linear congruential seed makes the noise the same on every run, so two encodes of
    // one picture can be compared byte for byte.
    seed = seed * 1664525u + 1013904223u;
    const auto x = static_cast<int>(i / 3 % width);
    // i / 3 % width is the pixel's column, so the slope rises across each row; for example, column
    // 600 of 1200 gives 100, and noise adds the seed's top six bits, which range from 0 to 63.
    picture.Rgb[i] = static_cast<uint8_t>(x * 200 / width + (noisy ? seed >> 26 : 0));
  }
  return picture;
}

// Manager must stay the first member, because Jump converts the library's err pointer, which
// points at Manager, back into the whole TError.
struct TError {
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
};

void Jump(j_common_ptr info) {
  auto* error = reinterpret_cast<TError*>(info->err);
  // The message is formatted before the jump because the library's state is destroyed on the
  // setjmp path.
  info->err->format_message(info, error->Message);
  std::longjmp(error->Jump, 1);
}

// Only plain data from setjmp on: the library leaves by longjmp.
bool EncodeProgressive(const TPicture& picture, bool pooled, std::string& file, TError& error) {
  jpeg_compress_struct info{};
  info.err = jpeg_std_error(&error.Manager);
  error.Manager.error_exit = Jump;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // On an error, the longjmp lands here with a nonzero value; the compressor is destroyed and any
  // output buffer that jpeg_mem_dest allocated is freed.
  if (setjmp(error.Jump)) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return false;
  }
  jpeg_create_compress(&info);
  // The pool is hooked up only after jpeg_create_compress, which is what creates the memory
  // manager that it works with.
  if (pooled) UseReusedMemory(reinterpret_cast<j_common_ptr>(&info));
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(picture.Width);
  info.image_height = static_cast<JDIMENSION>(picture.Height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  // Progressive mode makes the library keep whole-image coefficient arrays, which is the memory
  // the pooled path has to provide.
  jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // The const_cast only fits the row to JSAMPROW; the offset is next_scanline × width × 3 bytes.
    auto* row = const_cast<JSAMPROW>(picture.Rgb.data() + size_t(info.next_scanline) * picture.Width * 3);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // The encoded file is copied out before the buffer from jpeg_mem_dest is freed.
  file.assign(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return true;
}

std::string Encode(const TPicture& picture, bool pooled) {
  std::string file;
  TError error{};
  EXPECT_TRUE(EncodeProgressive(picture, pooled, file, error)) << error.Message;
  return file;
}

bool DecodeInto(const std::string& file, bool pooled, long memoryLimit, TPicture& picture, TError& error) {
  jpeg_decompress_struct info{};
  info.err = jpeg_std_error(&error.Manager);
  error.Manager.error_exit = Jump;
  if (setjmp(error.Jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  if (pooled) UseReusedMemory(reinterpret_cast<j_common_ptr>(&info));
  // The limit is set after the memory manager is in place, and only the pool's hookup comes
  // between the two; Decode passes 0 and expects the decode to succeed.
  info.mem->max_memory_to_use = memoryLimit;
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(file.data()), file.size());
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  while (info.output_scanline < info.output_height) {
    // The output goes straight into the caller's buffer, which must already hold width × height ×
    // 3 bytes for the default three-component output.
    JSAMPROW row = picture.Rgb.data() + size_t(info.output_scanline) * picture.Width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

std::vector<uint8_t> Decode(const std::string& file, int width, int height, bool pooled) {
  TPicture picture{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
  TError error{};
  EXPECT_TRUE(DecodeInto(file, pooled, 0, picture, error)) << error.Message;
  return picture.Rgb;
}

class JpegMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { ReleaseIdleMemory(); }
  void TearDown() override { ReleaseIdleMemory(); }
};

// Large enough for reused memory; each file after the first gets the one before it gave back.
TEST_F(JpegMemoryTest, ProgressiveFilesComeOutAsWithTheLibrarysOwnMemory) {
  constexpr int Width = 1200, Height = 900;
  // The smooth picture comes between two noisy ones, so memory reused from a busy encode must not
  // leak into the mostly zero blocks of the next.
  for (const bool noisy : {true, false, true}) {
    SCOPED_TRACE(noisy);
    const TPicture picture = Photo(Width, Height, noisy);
    const std::string file = Encode(picture, false);
    EXPECT_EQ(Encode(picture, true), file);
    EXPECT_EQ(Decode(file, Width, Height, true), Decode(file, Width, Height, false));
    // After each round, the pooled encode and decode have returned memory to the idle pool.
    EXPECT_GT(IdleMemoryBytes(), 0u);
  }
}

TEST_F(JpegMemoryTest, ArraysBeyondTheLimitFailAsTheLibraryDoes) {
  const TPicture picture = Photo(400, 300, true);
  const std::string file = Encode(picture, false);
  for (const bool pooled : {false, true}) {
    SCOPED_TRACE(pooled);
    TPicture out{400, 300, std::vector<uint8_t>(size_t(400) * 300 * 3)};
    TError error{};
    // A 100000-byte limit is too small for this progressive file's arrays, and both the library
    // path and the pooled path must fail with the library's own message.
    EXPECT_FALSE(DecodeInto(file, pooled, 100000, out, error));
    EXPECT_STREQ(error.Message, "Backing store not supported");
  }
}

// An allocation that fails in the encoder, in the library or for the coefficients in reused
// memory, is running out of memory and not a failed write.
TEST_F(JpegMemoryTest, AnAllocationThatFailsInTheEncoderIsOutOfMemory) {
  if (!testing_support::CanFailLibraryAllocations) {
    GTEST_SKIP() << "the sanitizers' allocators cannot be made to fail an allocation";
  }
  // An empty 40 × 24 picture is enough, because the test is about allocations and not about image
  // content.
  const TBitmap picture(40, 24, pf24bit);
  for (const bool progressive : {false, true}) {
    SCOPED_TRACE(progressive);
    testing_support::TTempFolder folder;
    TAtomicFile file(folder.File("out.jpg"));
    TJpegWriteOptions options;
    options.Progressive = progressive;
    testing_support::ExpectEveryFailedAllocationIsOutOfMemory([&] { WriteJpeg(picture, options, file); });
  }
}

}  // namespace
}  // namespace kestrune
