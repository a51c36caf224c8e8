#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <string>

#include <jpeglib.h>
#include <jerror.h>

#include "codecs/DecoderSupport.h"
#include "codecs/JpegMemory.h"

namespace kestrune::detail {
namespace {

// Bounds what the library itself may allocate (coefficient buffers of progressive files).
constexpr long MaxLibraryMemory = 2L << 30;

// Progressive files from cameras and encoders hold about ten scans; each scan costs a pass
// over the whole picture however few bytes it takes.
constexpr int MaxScans = 500;

// Markers that stand alone, without a length: start of picture, restarts, the stuffed zero
// of entropy-coded data and TEM.
bool MarkerWithoutLength(uint8_t marker) { return marker <= 0x01 || (marker >= 0xD0 && marker <= 0xD8); }

// Walks the markers as the library reads them (bytes between markers, entropy-coded data
// among them, are skipped) up to the end of the picture, before any scan is decoded.
void CheckScanCount(TByteSpan file) {
  int scans = 0;
  size_t p = 2;
  while (p + 1 < file.Size) {
    if (file.Data[p] != 0xFF || file.Data[p + 1] == 0xFF) {
      ++p;
      continue;
    }
    const uint8_t marker = file.Data[p + 1];
    p += 2;
    if (marker == 0xD9) return;
    if (MarkerWithoutLength(marker)) continue;
    if (marker == 0xDA && ++scans > MaxScans) {
      DecodeFail("The JPEG file holds more than " + std::to_string(MaxScans) + " scans, more than any encoder writes");
    }
    if (p + 2 > file.Size) return;
    p += size_t{file.Data[p]} << 8 | file.Data[p + 1];
  }
}

struct TJpegError {
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnJpegError(j_common_ptr info) {
  auto* error = reinterpret_cast<TJpegError*>(info->err);
  info->err->format_message(info, error->Message);
  std::longjmp(error->Jump, 1);
}

// A single scan that holds every component has all its data once the end of the file is
// reached without the entropy decoder running short (which it reports as a hit marker);
// only the end marker is missing then. With several scans, later ones may be missing.
bool OnlyTheEndMarkerMissing(j_common_ptr info) {
  if (!info->is_decompressor) return false;
  const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  return !decompress->progressive_mode && decompress->comps_in_scan == decompress->num_components;
}

// Warnings that mean lost picture data fail the decode; harmless ones are ignored.
void OnJpegMessage(j_common_ptr info, int level) {
  if (level >= 0) return;
  switch (info->err->msg_code) {
    case JWRN_JPEG_EOF:
      if (!OnlyTheEndMarkerMissing(info)) OnJpegError(info);
      break;
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
      OnJpegError(info);
    default:
      break;
  }
}

struct TJpegRows {
  uint8_t* First;
  int64_t Stride;
};

using TJpegStep = void (*)(j_decompress_ptr, void*);

// The one place that receives libjpeg's longjmp: nothing here or in the steps it runs has
// a destructor.
bool RunJpegStep(j_decompress_ptr info, TJpegError* error, TJpegStep step, void* context) {
  if (setjmp(error->Jump)) return false;
  step(info, context);
  return true;
}

void CreateStep(j_decompress_ptr info, void*) {
  jpeg_create_decompress(info);
  UseReusedMemory(reinterpret_cast<j_common_ptr>(info));
}

struct TJpegSource {
  TByteSpan File;
  TPixelFormat Format;
};

// The library looks for the first scan's quantisation tables only once it has taken the
// blocks for the picture's coefficients; a file without them fails before that.
void CheckFirstScanTables(j_decompress_ptr info) {
  for (int i = 0; i < info->comps_in_scan; ++i) {
    const int table = info->cur_comp_info[i]->quant_tbl_no;
    if (table < 0 || table >= NUM_QUANT_TBLS || info->quant_tbl_ptrs[table] == nullptr) {
      ERREXIT1(info, JERR_NO_QUANT_TABLE, table);
    }
  }
}

// Inks always come out as four bytes: they become colours afterwards.
void ReadHeaderStep(j_decompress_ptr info, void* context) {
  const auto* source = static_cast<const TJpegSource*>(context);
  info->mem->max_memory_to_use = MaxLibraryMemory;
  jpeg_mem_src(info, source->File.Data, static_cast<unsigned long>(source->File.Size));
  jpeg_read_header(info, TRUE);
  CheckFirstScanTables(info);
  const bool inks = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
  info->out_color_space = inks ? JCS_CMYK : source->Format == pf24bit ? JCS_EXT_BGR : JCS_EXT_BGRA;
}

// Several rows per call, so that the library upsamples straight into the bitmap instead of
// through a spare row.
constexpr int RowsPerCall = 16;

// Checks the tables of a single scan; reads every scan of a file of several into the
// coefficients.
void StartStep(j_decompress_ptr info, void*) { jpeg_start_decompress(info); }

void ReadRowsStep(j_decompress_ptr info, void* context) {
  const auto* rows = static_cast<const TJpegRows*>(context);
  JSAMPROW batch[RowsPerCall];
  while (info->output_scanline < info->output_height) {
    const JDIMENSION first = info->output_scanline;
    const JDIMENSION count = std::min<JDIMENSION>(RowsPerCall, info->output_height - first);
    for (JDIMENSION i = 0; i < count; ++i) batch[i] = rows->First + rows->Stride * (first + i);
    jpeg_read_scanlines(info, batch, count);
  }
  jpeg_finish_decompress(info);
}

struct TJpegGuard {
  jpeg_decompress_struct* Info;
  ~TJpegGuard() { jpeg_destroy_decompress(Info); }
};

// Adobe's files store the inks inverted, which is the common case.
void InksToBgra(TBitmap& bitmap, bool inverted) {
  for (int y = 0; y < bitmap.Height(); ++y) {
    uint8_t* p = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x, p += 4) {
      int c = p[0], m = p[1], ye = p[2], k = p[3];
      if (!inverted) c = 255 - c, m = 255 - m, ye = 255 - ye, k = 255 - k;
      p[0] = static_cast<uint8_t>((ye * k + 127) / 255);
      p[1] = static_cast<uint8_t>((m * k + 127) / 255);
      p[2] = static_cast<uint8_t>((c * k + 127) / 255);
      p[3] = 255;
    }
  }
}

// The library's messages name the format themselves ("Corrupt JPEG data: ...").
[[noreturn]] void FailWith(const TJpegError& error) {
  ThrowJpegFailure(error.Manager, std::string("The picture cannot be decoded: ") + error.Message);
}

void DecodeJpegAs(TByteSpan file, TPixelFormat format, TBitmap& out) {
  CheckScanCount(file);
  jpeg_decompress_struct info{};
  TJpegError error{};
  info.err = jpeg_std_error(&error.Manager);
  error.Manager.error_exit = OnJpegError;
  error.Manager.emit_message = OnJpegMessage;
  TJpegGuard guard{&info};
  if (!RunJpegStep(&info, &error, CreateStep, nullptr)) FailWith(error);
  TJpegSource source{file, format};
  if (!RunJpegStep(&info, &error, ReadHeaderStep, &source)) FailWith(error);

  // The picture's block only once the library has accepted the file as far as it reads
  // before the rows.
  if (!RunJpegStep(&info, &error, StartStep, nullptr)) FailWith(error);
  const bool inks = info.out_color_space == JCS_CMYK;
  PrepareBitmapForOverwrite(info.output_width, info.output_height, inks ? pf32bit : format, out);
  TJpegRows rows{out.ScanLine(0), out.RowBytes()};
  if (!RunJpegStep(&info, &error, ReadRowsStep, &rows)) FailWith(error);
  if (inks) {
    InksToBgra(out, info.saw_Adobe_marker);
    out.SetPixelFormat(format);
  }
}

}  // namespace

void DecodeJpeg(TByteSpan file, TBitmap& out) { DecodeJpegAs(file, pf32bit, out); }

void DecodeJpegBgr(TByteSpan file, TBitmap& out) { DecodeJpegAs(file, pf24bit, out); }

}  // namespace kestrune::detail
