// Stretch for a picture that arrives in bands: the first pass runs along rows, each made from
// the same row of the source alone, so it can take the rows as they come.

#include <algorithm>
#include <cstring>

#include "imaging/ImageFunctions.h"
#include "imaging/ImageStretcher.h"
#include "imaging/ImageStretcherPasses.h"
#include "platform/Errors.h"

namespace kestrune {
namespace {

// About this many source pixels a band: enough rows to keep the pool's threads busy, few
// enough that the band stays in the cache between the decoder and the pass.
constexpr int64_t BandPixels = int64_t{1} << 18;
// Bands are a multiple of the rows a decoder hands over at once.
constexpr int32_t BandRowStep = 16;

int32_t BandRowsFor(int32_t width, int32_t height) {
  const int64_t rows = std::max<int64_t>(1, BandPixels / width);
  const int64_t rounded = (rows + BandRowStep - 1) / BandRowStep * BandRowStep;
  return static_cast<int32_t>(std::min<int64_t>(rounded, height));
}

uint64_t PictureBytes(int64_t width, int64_t height) { return uint64_t(RowBytesFor(width, pf24bit)) * uint64_t(height); }

}  // namespace

TBandedStretch::TBandedStretch(int32_t Width, int32_t Height, int32_t NewWidth, int32_t NewHeight,
                               const TResizeOptions& Options, TProgressProc FirstPass)
    : width_(Width), height_(Height), newHeight_(NewHeight), options_(Options), firstPass_(OrNullProgress(FirstPass)) {
  CheckPictureSize(Width, Height);
  if (Width < 1 || Height < 1) throw EKestruneError("Cannot resize an empty picture in bands");
  CheckStretchSize(Height, NewWidth, NewHeight);
  pass_ = MakeFirstBandPass(Width, NewWidth, Options);
  bandRows_ = BandRowsFor(Width, Height);
  band_ = TBitmap::ForOverwrite(Width, bandRows_, pf24bit);
  bandResult_ = TBitmap::ForOverwrite(NewWidth, bandRows_, pf24bit);
  // Transposed as the bands come, as the second pass takes it.
  between_ = TBitmap::ForOverwrite(Height, NewWidth, pf24bit);
}

TBandedStretch::~TBandedStretch() = default;

uint64_t TBandedStretch::HeldBytes(int32_t Width, int32_t Height, int32_t NewWidth, int32_t NewHeight) {
  const int32_t rows = BandRowsFor(std::max(Width, 1), std::max(Height, 1));
  const uint64_t bands = PictureBytes(Width, rows) + PictureBytes(NewWidth, rows);
  const uint64_t between = PictureBytes(Height, NewWidth);
  const uint64_t result = PictureBytes(NewHeight, NewWidth);
  // The bands beside the picture between the passes, then the second pass and the
  // transposition back, two pictures at a time.
  return std::max({bands + between, between + result, 2 * result});
}

bool TBandedStretch::SpansBands(int32_t Width, int32_t Height) {
  return Width > 0 && Height > 2 * int64_t{BandRowsFor(Width, Height)};
}

TBitmap& TBandedStretch::Band() {
  const int32_t rows = std::min(bandRows_, height_ - done_);
  if (rows > 0 && rows != band_.Height()) {
    // The last band: as high as the rows left, so that the pass makes no row twice.
    band_ = TBitmap::ForOverwrite(width_, rows, pf24bit);
    bandResult_ = TBitmap::ForOverwrite(between_.Height(), rows, pf24bit);
  }
  return band_;
}

void TBandedStretch::Filled(int32_t Rows) {
  if (Rows < 1 || Rows > band_.Height() || Rows > height_ - done_) throw EKestruneError("A band of rows out of place");
  if (done_ == 0) firstPass_(0);
  TBitmap partResult;
  const TBitmap* result = &bandResult_;
  if (Rows == band_.Height()) {
    pass_->Run(band_, bandResult_);
  } else {
    // A band that a decoder handed over short: the pass takes its rows alone.
    TBitmap part = TBitmap::ForOverwrite(width_, Rows, pf24bit);
    partResult = TBitmap::ForOverwrite(between_.Height(), Rows, pf24bit);
    for (int32_t y = 0; y < Rows; ++y) std::memcpy(part.ScanLine(y), band_.ScanLine(y), size_t(part.RowBytes()));
    pass_->Run(part, partResult);
    result = &partResult;
  }
  TransposeInto(*result, Rows, between_, done_);
  done_ += Rows;
  const int32_t value = PassProgress(done_ - 1, 0, height_ - 1);
  if (value != reported_) firstPass_(value);
  reported_ = value;
}

void TBandedStretch::Finish(TBitmap& Result, const TProgressProc& PProc) {
  if (done_ != height_) throw EKestruneError("The picture ended before its last row");
  StretchTransposed(between_, newHeight_, options_, OrNullProgress(PProc));
  Result.TakeOver(between_);
}

}  // namespace kestrune
