// The mapping of every pixel to its palette entry: plain, or with error diffusion as a
// wavefront of rows.

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "imaging/ImageColorQuantizerSteps.h"
#include "platform/MessagePump.h"

namespace kestrune::quantizer_detail {
namespace {

// A diffused value lies in -255 .. 510; a table clamps it without branches.
constexpr int ClampOffset = 255;
constexpr auto ClampTable = [] {
  std::array<uint8_t, 766> table{};
  for (int v = -ClampOffset; v <= 510; ++v) table[v + ClampOffset] = static_cast<uint8_t>(std::clamp(v, 0, 255));
  return table;
}();

uint8_t ClampToByte(int32_t Value) { return ClampTable[Value + ClampOffset]; }

struct TPixelError {
  int32_t B;
  int32_t G;
  int32_t R;
};

int32_t DiffusedError(int32_t AboveLeft, int32_t Above, int32_t AboveRight, int32_t Left) {
  return (1 * AboveLeft + 5 * Above + 3 * AboveRight + 7 * Left) / 16;
}

// A row's pixels from First to End - 1. Above: the errors of the row above, Current: this
// row's, both with the error of pixel x at x + 1.
void DiffuseSpan(const TByteQuad* Source, uint8_t* Target, int First, int End, const TPixelError* Above,
                 TPixelError* Current, const TPalette& Palette, TCellLists& CellLists, TNearestCache& Cache) {
  for (int x = First; x < End; ++x) {
    const TByteQuad pixel = Source[x];
    const TPixelError* above = Above + x;
    const TPixelError& left = Current[x];
    const TByteQuad adjusted{
        ClampToByte(pixel.B + DiffusedError(above[0].B, above[1].B, above[2].B, left.B)),
        ClampToByte(pixel.G + DiffusedError(above[0].G, above[1].G, above[2].G, left.G)),
        ClampToByte(pixel.R + DiffusedError(above[0].R, above[1].R, above[2].R, left.R)), pixel.A};
    const uint32_t index = FindNearestColorCached(Palette, CellLists, Cache, adjusted);
    Target[x] = static_cast<uint8_t>(index);
    const TByteQuad chosen = Palette[index];
    Current[x + 1] = {pixel.B - chosen.B, pixel.G - chosen.G, pixel.R - chosen.R};
  }
}

// Rows are handed out in order, and a row goes on only as far as the row above has got:
// pixel x needs the errors of x - 1 .. x + 1 above. A worker waits only for rows handed out
// before its own, which other running workers hold, so the rows finish whether the workers
// run side by side or one after another.
class TWavefront {
 public:
  // Pixels a row maps between two looks at the row above; a row keeps two steps behind the
  // row above it.
  static constexpr int Step = 128;

  TWavefront(int Width, int Height, int Workers)
      : width_(Width),
        height_(Height),
        // A row takes over the slot of the row Slots rows up, whose errors the row Slots - 1
        // rows up has read once it is done. The outer positions of a slot are never written.
        slots_(static_cast<size_t>(Workers) + 1),
        progress_(new TProgress[slots_]),
        errors_(slots_ * (static_cast<size_t>(Width) + 2), TPixelError{0, 0, 0}),
        noErrors_(static_cast<size_t>(Width) + 2, TPixelError{0, 0, 0}) {}

  // The next row to map, or -1 when every row is taken.
  int ClaimRow() {
    const int row = next_.fetch_add(1, std::memory_order_relaxed);
    return row < height_ ? row : -1;
  }

  void MapRow(int y, const TByteQuad* Source, uint8_t* Target, const TPalette& Palette, TCellLists& CellLists,
              TNearestCache& Cache) {
    const auto rows = static_cast<int>(slots_);
    if (y >= rows - 1) AwaitPixels(y - rows + 1, width_);
    TPixelError* current = Errors(y);
    const TPixelError* above = y == 0 ? noErrors_.data() : Errors(y - 1);
    for (int first = 0; first < width_; first += Step) {
      const int end = std::min(first + Step, width_);
      if (y > 0) AwaitPixels(y - 1, std::min(end + 1, width_));
      DiffuseSpan(Source, Target, first, end, above, current, Palette, CellLists, Cache);
      TProgress& progress = Progress(y);
      progress.Moved.Store(progress.Mark, Mark(y, end));
    }
  }

 private:
  // Per slot, how far its row has got, as Mark of the row and its mapped pixels: the marks
  // of a slot only grow as later rows take it over, so a look at it never misses a row.
  struct alignas(64) TProgress {
    std::atomic<uint64_t> Mark{0};
    TWakeUp Moved;
  };

  uint64_t Mark(int y, int Pixels) const {
    return static_cast<uint64_t>(y) * (static_cast<uint64_t>(width_) + 1) + static_cast<uint64_t>(Pixels);
  }
  TProgress& Progress(int y) const { return progress_[static_cast<size_t>(y) % slots_]; }
  TPixelError* Errors(int y) {
    return errors_.data() + static_cast<size_t>(y) % slots_ * (static_cast<size_t>(width_) + 2);
  }

  void AwaitPixels(int Row, int Pixels) const {
    if (Pixels == 0) return;  // a picture without columns
    const uint64_t mark = Mark(Row, Pixels);
    TProgress& progress = Progress(Row);
    progress.Moved.Await(progress.Mark, [mark](uint64_t seen) { return seen >= mark; });
  }

  const int width_;
  const int height_;
  const size_t slots_;
  std::unique_ptr<TProgress[]> progress_;
  std::atomic<int> next_{0};
  std::vector<TPixelError> errors_;
  const std::vector<TPixelError> noErrors_;  // above the first row
};

size_t PixelCount(const TSourceRows& Source) {
  return static_cast<size_t>(Source.Width()) * static_cast<size_t>(Source.Height());
}

}  // namespace

// The error of a pixel reaches only its four later neighbours: it is the source pixel's own
// error, not that of the adjusted value.
void MapWithErrorDiffusion(const TSourceRows& Source, TBitmap& Result, const TPalette& Palette, TCellLists& CellLists,
                           TNearestCache& Cache) {
  // Narrow rows leave room for few rows at once.
  const int workers = std::clamp(Source.Width() / (2 * TWavefront::Step), 1, WorkerCount(PixelCount(Source)));
  TWavefront wavefront(Source.Width(), Source.Height(), workers);
  RunWorkers(workers, [&](int) {
    TSourceRows rows = Source;
    for (int y = wavefront.ClaimRow(); y >= 0; y = wavefront.ClaimRow()) {
      wavefront.MapRow(y, rows.Row(y), Result.ScanLine(y), Palette, CellLists, Cache);
      if (workers == 1) ProcessMessages();
    }
  });
}

void MapNearest(const TSourceRows& Source, TBitmap& Result, const TPalette& Palette, TCellLists& CellLists,
                TNearestCache& Cache) {
  const int workers = WorkerCount(PixelCount(Source));
  const auto height = static_cast<size_t>(Source.Height());
  RunWorkers(workers, [&](int worker) {
    TSourceRows rows = Source;
    const auto end = static_cast<int>(PartStart(height, workers, worker + 1));
    for (auto y = static_cast<int>(PartStart(height, workers, worker)); y < end; ++y) {
      const TByteQuad* source = rows.Row(y);
      uint8_t* target = Result.ScanLine(y);
      for (int x = 0; x < rows.Width(); ++x) {
        target[x] = static_cast<uint8_t>(FindNearestColorCached(Palette, CellLists, Cache, source[x]));
      }
      if (workers == 1) ProcessMessages();
    }
  });
}

}  // namespace kestrune::quantizer_detail
