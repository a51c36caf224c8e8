/*
 * Renders a TDateTime through a pattern of letter runs. FormatDateTime decodes the value once,
 * then walks the pattern. Quoted text is copied without its quotes, each run of one letter in
 * either case is measured and mapped to a field, and any other character passes through. The
 * afterHour flag carries state from one run to the next, so an m run after an h run means minutes.
 * Month and weekday names come from a single TTimeNames built on first use, which keeps its own
 * LC_TIME locale object.
 */
#include <langinfo.h>
#include <locale.h>

#include <string>

#include "platform/Format.h"

namespace kestrune {
namespace {

// Month and weekday names of the user's LC_TIME locale, read without changing the
// process locale.
class TTimeNames {
 public:
  // The empty name takes LC_TIME from the environment; if that fails the C locale is tried, and if
  // both fail Item yields empty names.
  TTimeNames() : Locale(newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0))) {
    if (Locale == static_cast<locale_t>(0)) Locale = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  }
  ~TTimeNames() {
    if (Locale != static_cast<locale_t>(0)) freelocale(Locale);
  }
  TTimeNames(const TTimeNames&) = delete;
  TTimeNames& operator=(const TTimeNames&) = delete;

  // The nl_item constants of each series run consecutively, and DAY_1 is Sunday, matching the
  // numbering of DayOfWeek.
  std::string Month(int month, bool full) const { return Item((full ? MON_1 : ABMON_1) + month - 1); }
  std::string Weekday(int dayOfWeek, bool full) const { return Item((full ? DAY_1 : ABDAY_1) + dayOfWeek - 1); }

 private:
  std::string Item(int item) const {
    return Locale == static_cast<locale_t>(0) ? std::string() : nl_langinfo_l(static_cast<nl_item>(item), Locale);
  }
  locale_t Locale;
};

const TTimeNames& TimeNames() {
  // Created on first use; the initialisation of a function-local static runs once, even with
  // several threads.
  static const TTimeNames names;
  return names;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Number(int value, int digits) {
  std::string text = std::to_string(value);
  // Pads with zeros but never cuts: Number(7, 2) is "07", and Number(123, 2) stays "123".
  if (text.size() < static_cast<size_t>(digits)) text.insert(0, static_cast<size_t>(digits) - text.size(), '0');
  return text;
}

}  // namespace

std::string FormatDateTime(std::string_view pattern, TDateTime value) {
  const TDateTimeParts p = DecodeDateTime(value);
  std::string out;
  bool afterHour = false;  // an "m" run right after an "h" run means minutes
  for (size_t pos = 0; pos < pattern.size();) {
    const char c = pattern[pos];
    if (c == '"' || c == '\'') {
      const size_t close = pattern.find(c, pos + 1);
      const size_t end = close == std::string_view::npos ? pattern.size() : close;
      out.append(pattern.substr(pos + 1, end - pos - 1));
      // An unclosed quote copies the rest of the pattern.
      pos = end == pattern.size() ? end : end + 1;
      continue;
    }
    const char letter = Lower(c);
    size_t run = 1;
    while (pos + run < pattern.size() && Lower(pattern[pos + run]) == letter) ++run;
    const int width = run >= 2 ? 2 : 1;
    bool isHour = false;
    switch (letter) {
      case 'y':
        out += run <= 2 ? Number(p.Year % 100, 2) : Number(p.Year, 4);
        break;
      case 'm':
        if (afterHour) out += Number(p.Minute, width);
        else if (run <= 2) out += Number(p.Month, width);
        else out += TimeNames().Month(p.Month, run >= 4);
        break;
      case 'd':
        if (run <= 2) out += Number(p.Day, width);
        else out += TimeNames().Weekday(DayOfWeek(p), run >= 4);
        break;
      case 'h':
        out += Number(p.Hour, width);
        isHour = true;
        break;
      case 'n':
        out += Number(p.Minute, width);
        break;
      case 's':
        out += Number(p.Second, width);
        break;
      case 'z':
        // A single z is unpadded, so 7 ms gives "7"; longer runs give "007".
        out += run >= 2 ? Number(p.Millisecond, 3) : std::to_string(p.Millisecond);
        break;
      default:
        out.append(pattern.substr(pos, run));
        pos += run;
        continue;  // other characters leave the hour context alone
    }
    // Only the run directly after an h run sees the flag: in "hh:mm dd mm" the first mm is minutes
    // and the second the month.
    afterHour = isHour;
    pos += run;
  }
  return out;
}

}  // namespace kestrune
