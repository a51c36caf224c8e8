#pragma once

#include <cstdint>

namespace kestrune {

// Days since 1899-12-30, the fraction being the time of day (also for dates before that day,
// where the fraction is taken away from the negative day count).
using TDateTime = double;

struct TDateTimeParts {
  int32_t Year = 1899;
  int32_t Month = 12;
  int32_t Day = 30;
  int32_t Hour = 0;
  int32_t Minute = 0;
  int32_t Second = 0;
  int32_t Millisecond = 0;
};

// False (Value untouched) for a field out of its range; years 1 to 9999.
bool TryEncodeDateTime(const TDateTimeParts& Parts, TDateTime& Value);
// Raises EKestruneError for a field out of its range.
TDateTime EncodeDateTime(const TDateTimeParts& Parts);
// Raises EKestruneError for a value outside years 1 to 9999 or not a number.
TDateTimeParts DecodeDateTime(TDateTime Value);

// 1 = Sunday ... 7 = Saturday.
int32_t DayOfWeek(const TDateTimeParts& Parts);

// The local time now, to the millisecond.
TDateTime Now();

// Seconds east of UTC that the local time zone applies at this moment.
int64_t CurrentUtcOffsetSeconds();

}  // namespace kestrune
