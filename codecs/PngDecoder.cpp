#include <cstring>
#include <string>

#include <png.h>

#include "codecs/DecoderSupport.h"

namespace kestrune::detail {
namespace {

// No single chunk outside the image data needs more; bounds hostile text or profile chunks.
constexpr png_alloc_size_t MaxChunkBytes = 16 << 20;

struct TPngSource {
  TByteSpan File;
  size_t Position = 0;
  int Passes = 1;
  char Message[256] = {};
};

struct TPngRows {
  uint8_t* First;
  int64_t Stride;
  png_uint_32 Height;
  int Passes;
};

// Ancillary chunks that the picture does not need are skipped unread, so that a hostile
// compressed text or profile costs nothing.
const png_byte IgnoredChunks[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0"
                                 "sPLT\0sRGB\0sTER\0tEXt\0tIME\0zTXt";
constexpr int IgnoredChunkCount = 18;

void OnPngError(png_structp png, png_const_charp message) {
  auto* source = static_cast<TPngSource*>(png_get_error_ptr(png));
  std::strncpy(source->Message, message, sizeof source->Message - 1);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void ReadFromMemory(png_structp png, png_bytep data, png_size_t length) {
  auto* source = static_cast<TPngSource*>(png_get_io_ptr(png));
  if (length > source->File.Size - source->Position) png_error(png, "the file ends early");
  std::memcpy(data, source->File.Data + source->Position, length);
  source->Position += length;
}

using TPngStep = void (*)(png_structp, png_infop, void*);

// The one place that receives libpng's longjmp: nothing here or in the steps it runs has
// a destructor.
bool RunPngStep(png_structp png, png_infop info, TPngStep step, void* context) {
  if (setjmp(png_jmpbuf(png))) return false;
  step(png, info, context);
  return true;
}

// Every colour type and depth becomes 8-bit B, G, R, A; transparency chunks become alpha.
void ReadHeaderStep(png_structp png, png_infop info, void* context) {
  auto* source = static_cast<TPngSource*>(context);
  png_set_read_fn(png, context, ReadFromMemory);
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_set_chunk_malloc_max(png, MaxChunkBytes);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, IgnoredChunks, IgnoredChunkCount);
  png_read_info(png, info);
  // Before the library sizes its row buffers for the transformations below.
  CheckPictureSize(png_get_image_width(png, info), png_get_image_height(png, info));
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_bgr(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  source->Passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
}

// Row by row, every pass into the final rows: a damaged stream stops at its first bad row.
void ReadImageStep(png_structp png, png_infop, void* context) {
  const auto* rows = static_cast<const TPngRows*>(context);
  for (int pass = 0; pass < rows->Passes; ++pass) {
    for (png_uint_32 y = 0; y < rows->Height; ++y) png_read_row(png, rows->First + rows->Stride * y, nullptr);
  }
}

struct TPngGuard {
  png_structp Png;
  png_infop Info;
  ~TPngGuard() { png_destroy_read_struct(&Png, Info ? &Info : nullptr, nullptr); }
};

}  // namespace

void DecodePng(TByteSpan file, TBitmap& out) {
  TPngSource source{file};
  TPngGuard guard{png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, OnPngError, OnPngWarning), nullptr};
  if (!guard.Png) DecodeFail("The PNG decoder cannot start");
  guard.Info = png_create_info_struct(guard.Png);
  if (!guard.Info) DecodeFail("The PNG decoder cannot start");
  const auto fail = [&source] { DecodeFail(std::string("The PNG data cannot be decoded: ") + source.Message); };

  if (!RunPngStep(guard.Png, guard.Info, ReadHeaderStep, &source)) fail();
  const png_uint_32 width = png_get_image_width(guard.Png, guard.Info);
  const png_uint_32 height = png_get_image_height(guard.Png, guard.Info);
  PrepareBitmapForOverwrite(width, height, pf32bit, out);  // every pass writes its own pixels
  if (png_get_rowbytes(guard.Png, guard.Info) != size_t{width} * 4) DecodeFail("The PNG layout is not supported");

  TPngRows rows{out.ScanLine(0), out.RowBytes(), height, source.Passes};
  if (!RunPngStep(guard.Png, guard.Info, ReadImageStep, &rows)) fail();
}

}  // namespace kestrune::detail
