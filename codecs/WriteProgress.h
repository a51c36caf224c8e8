#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Errors.h"

namespace kestrune {

// Told the percentage of a file written, 0 before the first band of rows and again after
// each band; false between two bands abandons the write. Called on the writer's thread.
using TWriteProgress = std::function<bool(int32_t Percent)>;

// A write that its progress abandoned: the file was never named, so nothing is left of it.
class EWriteAbandoned : public EKestruneError {
 public:
  explicit EWriteAbandoned(const std::string& FileName) : EKestruneError("Writing \"" + FileName + "\" was abandoned") {}
};

// Rows of a band: about a million pixels, at least one row.
inline int32_t BandRows(int32_t Width) { return Width >= (1 << 20) ? 1 : (1 << 20) / (Width > 0 ? Width : 1); }

// Done of Total as a percentage for Progress; false when the write is to stop. A write
// stops only between bands: one that has not begun, or is done, goes on, so a picture of
// one band is always written whole. No progress goes on.
inline bool ReportWritten(const TWriteProgress& Progress, int64_t Done, int64_t Total) {
  if (!Progress) return true;
  const bool goOn = Progress(Total > 0 ? static_cast<int32_t>(Done * 100 / Total) : 100);
  return goOn || Done == 0 || Done >= Total;
}

// The same, raising EWriteAbandoned for the file when the write is to stop.
inline void CheckWritten(const TWriteProgress& Progress, int64_t Done, int64_t Total, const std::string& FileName) {
  if (!ReportWritten(Progress, Done, Total)) throw EWriteAbandoned(FileName);
}

// Row(i) for i from 0 to Rows - 1, of pictures Width wide, in bands with the progress
// before the first and after each.
template <class TRow>
void WriteRowsInBands(int32_t Rows, int32_t Width, const TWriteProgress& Progress, const std::string& FileName,
                      TRow&& Row) {
  const int32_t band = BandRows(Width);
  CheckWritten(Progress, 0, Rows, FileName);
  for (int32_t first = 0; first < Rows; first += band) {
    const int32_t end = Rows - first > band ? first + band : Rows;
    for (int32_t i = first; i < end; ++i) Row(i);
    CheckWritten(Progress, end, Rows, FileName);
  }
}

}  // namespace kestrune
