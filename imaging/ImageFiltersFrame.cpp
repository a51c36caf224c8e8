#include "imaging/ImageFiltersSteps.h"

#include "imaging/ImageFunctions.h"

namespace kestrune::detail {

TProgressProc OpenFrame(TBitmap& Bitmap, const TProgressProc& PProc) {
  Bitmap.SetPixelFormat(pf24bit);
  if (Bitmap.HasPalette()) Bitmap.ReleasePalette();
  return OrNullProgress(PProc);
}

int32_t RowProgress(int64_t Row, int64_t Divisor) {
  return Divisor == 0 ? 100 : static_cast<int32_t>(Row * 100 / Divisor);
}

int32_t ClampTrunc(double Value, int32_t Lo, int32_t Hi) {
  if (!(Value > Lo)) return Lo;
  if (Value >= Hi) return Hi;
  return static_cast<int32_t>(Value);
}

}  // namespace kestrune::detail
