/*
 * Converts between calendar fields and TDateTime, a day count from 1899-12-30 whose fraction is
 * the time of day, and reads the local clock. Encoding checks the fields, counts days from
 * 0001-01-01 in the proleptic Gregorian calendar, shifts them by DateDelta and adds the time
 * fraction, or subtracts it for negative day counts. Decoding reverses this: it splits off whole
 * days, rounds the fraction to milliseconds, and breaks the day number into 400-year cycles,
 * centuries, four-year groups and years before walking the months.
 */
#include "platform/DateTime.h"

#include <time.h>

#include <cmath>

#include "platform/Errors.h"

namespace kestrune {
namespace {

constexpr double MillisecondsPerDay = 86400000.0;

bool IsLeapYear(int32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int32_t DaysInMonth(int32_t year, int32_t month) {
  static constexpr int32_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Days from 0001-01-01 to the date (proleptic Gregorian calendar).
int64_t DaysFromYearOne(int32_t year, int32_t month, int32_t day) {
  const int64_t y = year - 1;
  // Leap days of all earlier years are added here: for 1899-12-30, y = 1898 gives 692770 + 474 -
  // 18 + 4 = 693230, the months before December add 334 and the day adds 29, giving 693593, which
  // is DateDelta.
  int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
  for (int32_t m = 1; m < month; ++m) days += DaysInMonth(year, m);
  return days + day - 1;
}

// 1899-12-30 counted from 0001-01-01.
constexpr int64_t DateDelta = 693593;

bool FieldsInRange(const TDateTimeParts& p) {
  return p.Year >= 1 && p.Year <= 9999 && p.Month >= 1 && p.Month <= 12 && p.Day >= 1 &&
         p.Day <= DaysInMonth(p.Year, p.Month) && p.Hour >= 0 && p.Hour < 24 && p.Minute >= 0 && p.Minute < 60 &&
         p.Second >= 0 && p.Second < 60 && p.Millisecond >= 0 && p.Millisecond < 1000;
}

}  // namespace

bool TryEncodeDateTime(const TDateTimeParts& p, TDateTime& value) {
  if (!FieldsInRange(p)) return false;
  const double days = static_cast<double>(DaysFromYearOne(p.Year, p.Month, p.Day) - DateDelta);
  const double time = (((p.Hour * 60.0 + p.Minute) * 60.0 + p.Second) * 1000.0 + p.Millisecond) / MillisecondsPerDay;
  // Before the epoch the fraction is subtracted, so 1899-12-29 12:00 becomes -1 - 0.5 = -1.5;
  // decoding takes the fraction's absolute value to match.
  value = days < 0 ? days - time : days + time;
  return true;
}

TDateTime EncodeDateTime(const TDateTimeParts& parts) {
  TDateTime value = 0;
  if (!TryEncodeDateTime(parts, value)) throw EKestruneError("Invalid date or time");
  return value;
}

TDateTimeParts DecodeDateTime(TDateTime value) {
  // One millisecond more than the last moment of 9999-12-31, and the first of 0001-01-01.
  if (!(value > -693593.0 - 1.0 && value < 2958466.0)) throw EKestruneError("Invalid date-time value");
  // Whole days and the time of day, the latter always counted forward from midnight.
  const double wholeDays = std::trunc(value);
  const double fraction = std::fabs(value - wholeDays);
  int64_t milliseconds = std::llround(fraction * MillisecondsPerDay);
  int64_t days = static_cast<int64_t>(wholeDays);
  // A fraction that rounds up to a whole day moves the date one day away from zero, in keeping
  // with the sign rule of encoding.
  if (milliseconds >= static_cast<int64_t>(MillisecondsPerDay)) {
    milliseconds -= static_cast<int64_t>(MillisecondsPerDay);
    days += value < 0 ? -1 : 1;
  }
  int64_t dayNumber = days + DateDelta;  // days since 0001-01-01
  // The carry can step one day before 0001-01-01 at the lower bound.
  if (dayNumber < 0) throw EKestruneError("Invalid date-time value");
  TDateTimeParts p;
  // 400-year cycles of 146097 days, then centuries, four-year groups and years.
  const int64_t cycles = dayNumber / 146097;
  dayNumber %= 146097;
  int64_t centuries = dayNumber / 36524;
  // The last day of a 400-year cycle divides to 4 centuries: day 146096 clamps to 3 and leaves
  // 36524, then 24 groups, 4 years clamped to 3 and day index 365, which is December 31 of year
  // 400.
  if (centuries == 4) centuries = 3;
  dayNumber -= centuries * 36524;
  const int64_t groups = dayNumber / 1461;
  dayNumber %= 1461;
  int64_t years = dayNumber / 365;
  if (years == 4) years = 3;
  dayNumber -= years * 365;
  p.Year = static_cast<int32_t>(cycles * 400 + centuries * 100 + groups * 4 + years + 1);
  // Rounding up at the upper bound can reach year 10000.
  if (p.Year > 9999) throw EKestruneError("Invalid date-time value");
  p.Month = 1;
  while (dayNumber >= DaysInMonth(p.Year, p.Month)) dayNumber -= DaysInMonth(p.Year, p.Month++);
  p.Day = static_cast<int32_t>(dayNumber + 1);
  p.Millisecond = static_cast<int32_t>(milliseconds % 1000);
  p.Second = static_cast<int32_t>(milliseconds / 1000 % 60);
  p.Minute = static_cast<int32_t>(milliseconds / 60000 % 60);
  // The millisecond count is below one day here, so the hour stays under 24.
  p.Hour = static_cast<int32_t>(milliseconds / 3600000);
  return p;
}

// Day 0 gives (0 + 1) % 7 + 1 = 2, which is Monday when 1 is Sunday.
int32_t DayOfWeek(const TDateTimeParts& p) {
  // 0001-01-01 was a Monday.
  return static_cast<int32_t>((DaysFromYearOne(p.Year, p.Month, p.Day) + 1) % 7) + 1;
}

TDateTime Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  // localtime_r fills fields for the local zone into the caller's struct; tm_year counts from 1900
  // and tm_mon from 0.
  localtime_r(&now.tv_sec, &local);
  TDateTimeParts p;
  p.Year = local.tm_year + 1900;
  p.Month = local.tm_mon + 1;
  p.Day = local.tm_mday;
  p.Hour = local.tm_hour;
  p.Minute = local.tm_min;
  p.Second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second stays in its minute
  p.Millisecond = static_cast<int32_t>(now.tv_nsec / 1000000);
  return EncodeDateTime(p);
}

int64_t CurrentUtcOffsetSeconds() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  // tm_gmtoff of the local broken-down time includes any daylight saving in effect at that moment.
  return local.tm_gmtoff;
}

}  // namespace kestrune
