/*
 * Turns a bitmap into 24-bit pixels without a palette before a filter runs, and turns row
 * positions into progress percentages.
 */
#include "imaging/ImageFiltersSteps.h"

#include "imaging/ImageFunctions.h"

namespace kestrune::filters_detail {

TProgressProc OpenFrame(TBitmap& Bitmap, const TProgressProc& PProc) {
  Bitmap.SetPixelFormat(pf24bit);
  if (Bitmap.HasPalette()) Bitmap.ReleasePalette();
  return OrNullProgress(PProc);
}

int32_t RowProgress(int64_t Row, int64_t Divisor) {
  // A zero divisor reports 100 rather than dividing by zero; for example, row 5 with divisor 10
  // gives 50.
  return Divisor == 0 ? 100 : static_cast<int32_t>(Row * 100 / Divisor);
}

}  // namespace kestrune::filters_detail
