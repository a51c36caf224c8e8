#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Bitmap.h"

namespace kestrune {

// One pixel of a 24-bit row.
struct TRGBTriple {
  uint8_t B;
  uint8_t G;
  uint8_t R;
  friend bool operator==(const TRGBTriple&, const TRGBTriple&) = default;
};
static_assert(sizeof(TRGBTriple) == 3);

// A 24-bit row seen as pixels, and the same storage seen as bytes.
using TRGBArray = TRGBTriple[];
using PRGBArray = TRGBTriple*;
using TPixelArray = uint8_t[];
using PPixelArray = uint8_t*;

inline PRGBArray RGBRow(TBitmap& bitmap, int y) { return reinterpret_cast<PRGBArray>(bitmap.ScanLine(y)); }
inline const TRGBTriple* RGBRow(const TBitmap& bitmap, int y) {
  return reinterpret_cast<const TRGBTriple*>(bitmap.ScanLine(y));
}

// The percentage (0 to 100) of the current step. An empty procedure stands for none.
using TProgressProc = std::function<void(int32_t Progress)>;

// Date-time values count days since 1899-12-30, the fraction being the time of day.
using TDateTime = double;

enum TValueType { vtAbsolute, vtRelative };
enum TRatioBase { rbWidth, rbHeight, rbLong, rbShort, rbMax, rbMin };

// The file in process.
struct TProcInfo {
  std::string Name;
  int64_t CreationTime = 0;
  int64_t LastWriteTime = 0;
  uint32_t Size = 0;
  int32_t Order = 0;
  TDateTime OriginalTime = -1;
  std::string ModelName;
  int32_t Orient = -1;
  bool Grayscale = false;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t NewWidth = 0;
  int32_t NewHeight = 0;
};

}  // namespace kestrune
