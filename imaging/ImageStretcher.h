#pragma once

#include <cstdint>
#include <memory>

#include "imaging/ImageTypes.h"
#include "platform/Bitmap.h"

namespace kestrune {

// How Stretch resizes. Method: bits 0-3 choose the enlarging method, bits 4-7 the reducing
// method (1 nearest neighbour, 2 linear / area average, 3-5 Lanczos with 2-4 lobes, anything
// else Lanczos 3). LinearizedReduction: area-average and Lanczos reductions work in linear
// light, otherwise on the stored values.
struct TResizeOptions {
  int32_t Method = 0x24;
  bool LinearizedReduction = true;
};

// Resizes Bitmap in place to NewWidth x NewHeight, 24 bits per pixel, without palette.
// A null or empty bitmap is left alone. A size below 1, or one beyond the pixel limit,
// throws EKestruneError before anything changes. PProc may be empty.
void Stretch(TBitmap* Bitmap, int32_t NewWidth, int32_t NewHeight, const TResizeOptions& Options,
             const TProgressProc& PProc);

class TBandPass;

// Stretch of a picture that comes in bands of rows, top to bottom, so that it is never held
// whole: the first pass makes the picture between the passes from each band as it comes and
// writes it transposed, the rest runs as Stretch runs it. Every byte is the one Stretch of the whole pf24bit
// picture gives. One thread at a time; the passes run on the pool.
class TBandedStretch {
 public:
  // A Width x Height picture to NewWidth x NewHeight. FirstPass gets the first pass's
  // reports (0 to 50) as the bands go through. Throws as Stretch does for the sizes, and
  // EKestruneError when the first pass would need a table beyond its bounded memory
  // (a Lanczos reduction to a few pixels): such a picture is resized whole.
  TBandedStretch(int32_t Width, int32_t Height, int32_t NewWidth, int32_t NewHeight, const TResizeOptions& Options,
                 TProgressProc FirstPass);
  ~TBandedStretch();

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  // The memory it holds at most for a Width x Height picture to NewWidth x NewHeight: the
  // bands, the picture between the passes and what the later steps hold beside it.
  static uint64_t HeldBytes(int32_t Width, int32_t Height, int32_t NewWidth, int32_t NewHeight);
  // Whether a Width x Height picture spans more than two bands: one of fewer holds less
  // when it is decoded whole.
  static bool SpansBands(int32_t Width, int32_t Height);

  // The band that the picture's next rows go to, filled from its top row: pf24bit, Width
  // wide, as high as the rows it takes.
  TBitmap& Band();
  // The band's top Rows rows hold the picture's next rows; they go through the first pass.
  void Filled(int32_t Rows);
  // After the picture's last row: Result becomes the resized picture, PProc gets 50 to 100.
  void Finish(TBitmap& Result, const TProgressProc& PProc);

 private:
  int32_t width_;
  int32_t height_;
  int32_t newHeight_;
  TResizeOptions options_;
  TProgressProc firstPass_;
  std::unique_ptr<TBandPass> pass_;
  int32_t bandRows_;
  int32_t done_ = 0;  // rows of the picture through the first pass
  int32_t reported_ = -1;
  TBitmap band_;
  TBitmap bandResult_;
  TBitmap between_;  // Height x NewWidth: the first pass's picture, transposed
};

}  // namespace kestrune
