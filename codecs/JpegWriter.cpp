#include "codecs/JpegWriter.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "codecs/JpegMemory.h"
#include "platform/Errors.h"

namespace kestrune {
namespace {

struct TJpegJob {
  JSAMPROW* Rows;
  JDIMENSION Width;
  JDIMENSION Height;
  int Components;
  J_COLOR_SPACE ColorSpace;
  TJpegWriteOptions Options;
  std::FILE* Out;
  const TWriteProgress* Progress;
};

struct TJpegError {
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
  bool Abandoned;
};

struct TJpegProgress {
  jpeg_progress_mgr Manager;
  const TWriteProgress* Progress;
};

// The library calls it for each band of rows given to it and for each row of blocks of its
// later passes (a progressive file's scans); the write is left as an error would leave it.
void MonitorProgress(j_common_ptr info) {
  const auto* progress = reinterpret_cast<const TJpegProgress*>(info->progress);
  const jpeg_progress_mgr& pass = progress->Manager;
  constexpr int64_t Steps = 1000;
  const int64_t within = pass.pass_limit > 0 ? int64_t{pass.pass_counter} * Steps / pass.pass_limit : 0;
  if (ReportWritten(*progress->Progress, pass.completed_passes * Steps + within, int64_t{pass.total_passes} * Steps))
    return;
  auto* error = reinterpret_cast<TJpegError*>(info->err);
  error->Abandoned = true;
  std::longjmp(error->Jump, 1);
}

void JumpOnError(j_common_ptr info) {
  auto* error = reinterpret_cast<TJpegError*>(info->err);
  error->Manager.format_message(info, error->Message);
  std::longjmp(error->Jump, 1);
}

void IgnoreMessage(j_common_ptr) {}

// The library reports errors by longjmp: from setjmp on, only plain C data lives here, so
// the jump skips no destructor. False with the library's message on failure.
bool Encode(const TJpegJob& job, TJpegError& error) {
  jpeg_compress_struct info;
  info.err = jpeg_std_error(&error.Manager);
  error.Manager.error_exit = JumpOnError;
  error.Manager.output_message = IgnoreMessage;
  if (setjmp(error.Jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  UseReusedMemory(reinterpret_cast<j_common_ptr>(&info));
  TJpegProgress progress{{MonitorProgress, 0, 0, 0, 0}, job.Progress};
  if (*job.Progress) info.progress = &progress.Manager;
  jpeg_stdio_dest(&info, job.Out);
  info.image_width = job.Width;
  info.image_height = job.Height;
  info.input_components = job.Components;
  info.in_color_space = job.ColorSpace;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, job.Options.Quality, TRUE);
  if (job.Options.Grayscale) jpeg_set_colorspace(&info, JCS_GRAYSCALE);
  if (job.Options.Progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  const auto band = static_cast<JDIMENSION>(BandRows(static_cast<int32_t>(job.Width)));
  while (info.next_scanline < info.image_height) {
    jpeg_write_scanlines(&info, job.Rows + info.next_scanline, std::min(band, info.image_height - info.next_scanline));
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

uint64_t Blocks(int32_t Pixels, int32_t BlockSide) { return (static_cast<uint64_t>(Pixels) + BlockSide - 1) / BlockSide; }

}  // namespace

// The library's defaults sample colour as Y at full size and Cb, Cr at half each way: per
// 16 x 16 pixels, four luma blocks and two chroma blocks of 64 coefficients, each of them a
// JCOEF; grey output has one block per 8 x 8 pixels.
uint64_t JpegWriterBytes(int32_t Width, int32_t Height, TPixelFormat Format, const TJpegWriteOptions& Options) {
  if (Width <= 0 || Height <= 0) return 0;
  constexpr uint64_t BlockBytes = DCTSIZE2 * sizeof(JCOEF);
  const uint64_t copy = IsIndexed(Format) ? static_cast<uint64_t>(RowBytesFor(Width, pf24bit)) * Height : 0;
  const uint64_t rows = sizeof(JSAMPROW) * static_cast<uint64_t>(Height);
  // A band of 16 rows per component as converted, sampled and transformed.
  const uint64_t buffers = 128 * static_cast<uint64_t>(Width);
  uint64_t coefficients = 0;
  if (Options.Progressive) {
    coefficients = Options.Grayscale ? Blocks(Width, 8) * Blocks(Height, 8) * BlockBytes
                                     : Blocks(Width, 16) * Blocks(Height, 16) * 6 * BlockBytes;
  }
  return copy + rows + buffers + coefficients;
}

void WriteJpeg(const TBitmap& Bitmap, const TJpegWriteOptions& Options, TAtomicFile& File,
               const TWriteProgress& Progress) {
  // The encoder reads 24- and 32-bit rows in place; an indexed picture goes through a copy.
  TBitmap direct;
  const TBitmap* source = &Bitmap;
  if (IsIndexed(Bitmap.PixelFormat())) {
    direct.Assign(Bitmap);
    direct.SetPixelFormat(pf24bit);
    source = &direct;
  }
  const bool fourBytes = source->PixelFormat() == pf32bit;
  std::vector<JSAMPROW> rows(static_cast<size_t>(source->Height()));
  for (int y = 0; y < source->Height(); ++y) rows[y] = const_cast<JSAMPROW>(source->ScanLine(y));
  const TJpegJob job{rows.data(),
                     static_cast<JDIMENSION>(source->Width()),
                     static_cast<JDIMENSION>(source->Height()),
                     fourBytes ? 4 : 3,
                     fourBytes ? JCS_EXT_BGRX : JCS_EXT_BGR,
                     Options,
                     File.Stream(),
                     &Progress};
  TJpegError error{};
  if (!Encode(job, error)) {
    if (error.Abandoned) throw EWriteAbandoned(File.FileName());
    ThrowJpegFailure(error.Manager, "Cannot write JPEG file \"" + File.FileName() + "\": " + error.Message);
  }
}

}  // namespace kestrune
