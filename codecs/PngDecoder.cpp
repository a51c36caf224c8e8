#include <cstring>
#include <string>

#include <png.h>

#include "codecs/DecoderSupport.h"
#include "codecs/PngMemory.h"
#include "platform/ReusedMemory.h"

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

// Rows of `Channels` bytes a pixel come from the library; those of an interlaced picture
// through `Pass`, a row of the picture's width that receives one pass's pixels at a time.
struct TPngRows {
  uint8_t* First;
  int64_t Stride;
  png_uint_32 Width;
  png_uint_32 Height;
  int Channels;
  int Passes;
  uint8_t* Pass;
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

// Every colour type and depth becomes 8-bit grey, grey and alpha, RGB or RGBA; transparency
// chunks become alpha. The library widens no further: its two row buffers are as wide as
// what it hands over, and a row of 200 million grey pixels would cost it 800 MB in each at
// four bytes a pixel.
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
  source->Passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
}

// The pixels first, first + step, ... of a row become B, G, R, A, from the last to the first,
// so that `to` may be `from` itself: a pixel is read before its wider self overwrites it.
template <int Channels>
void ToBgra(const uint8_t* from, uint8_t* to, int64_t first, int64_t step, int64_t width) {
  if (first >= width) return;
  for (int64_t x = first + (width - 1 - first) / step * step; x >= first; x -= step) {
    const uint8_t* s = from + Channels * x;
    const uint8_t r = s[0], g = Channels >= 3 ? s[1] : r, b = Channels >= 3 ? s[2] : r;
    const uint8_t a = Channels == 2 ? s[1] : Channels == 4 ? s[3] : 255;
    uint8_t* d = to + 4 * x;
    d[0] = b, d[1] = g, d[2] = r, d[3] = a;
  }
}

using TToBgra = void (*)(const uint8_t*, uint8_t*, int64_t, int64_t, int64_t);

TToBgra ToBgraFor(int channels) {
  switch (channels) {
    case 1: return ToBgra<1>;
    case 2: return ToBgra<2>;
    case 3: return ToBgra<3>;
    default: return ToBgra<4>;
  }
}

// Row by row, every pass into the final rows: a damaged stream stops at its first bad row.
// The library sees every row in every pass and fills in only that pass's pixels.
void ReadImageStep(png_structp png, png_infop, void* context) {
  const auto* rows = static_cast<const TPngRows*>(context);
  const TToBgra toBgra = ToBgraFor(rows->Channels);
  const bool interlaced = rows->Passes > 1;
  for (int pass = 0; pass < rows->Passes; ++pass) {
    const int64_t first = interlaced ? PNG_PASS_START_COL(pass) : 0;
    const int64_t step = interlaced ? PNG_PASS_COL_OFFSET(pass) : 1;
    for (png_uint_32 y = 0; y < rows->Height; ++y) {
      uint8_t* row = rows->First + rows->Stride * y;
      png_read_row(png, interlaced ? rows->Pass : row, nullptr);
      if (interlaced && !PNG_ROW_IN_INTERLACE_PASS(y, pass)) continue;
      toBgra(interlaced ? rows->Pass : row, row, first, step, rows->Width);
    }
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
  TPngMemory memory;
  TPngGuard guard{CreatePngReader(memory, &source, OnPngError, OnPngWarning), nullptr};
  if (guard.Png) guard.Info = png_create_info_struct(guard.Png);
  if (!guard.Info) ThrowPngFailure(memory, "The PNG decoder cannot start");
  const auto fail = [&] { ThrowPngFailure(memory, std::string("The PNG data cannot be decoded: ") + source.Message); };

  if (!RunPngStep(guard.Png, guard.Info, ReadHeaderStep, &source)) fail();
  const png_uint_32 width = png_get_image_width(guard.Png, guard.Info);
  const png_uint_32 height = png_get_image_height(guard.Png, guard.Info);
  const int channels = png_get_channels(guard.Png, guard.Info);
  const size_t rowBytes = png_get_rowbytes(guard.Png, guard.Info);
  if (png_get_bit_depth(guard.Png, guard.Info) != 8 || rowBytes != size_t{width} * channels) {
    DecodeFail("The PNG layout is not supported");
  }
  PrepareBitmapForOverwrite(width, height, pf32bit, out);  // every pass writes its own pixels
  const TMemoryBlock pass(source.Passes > 1 ? rowBytes : 0, false);
  TPngRows rows{out.ScanLine(0), out.RowBytes(), width, height, channels, source.Passes, pass.Data()};
  if (!RunPngStep(guard.Png, guard.Info, ReadImageStep, &rows)) fail();
}

}  // namespace kestrune::detail
