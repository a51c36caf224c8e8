/*
 * Reads three values from the EXIF block of a JPEG file given by name: the orientation, the camera
 * model and the original date text; a separate call turns that text into the program's date-time.
 * Each reader opens a TExifFile and checks the JPEG and TIFF headers with ReadExifHeader, which
 * also sets the byte order and the origin of offsets. It then walks the first directory with
 * FindTag, checks the entry's type and count with ExpectEntry, and reads the value either in place
 * or after SetOffset. Damage found during that walk gives a fallback through ReadGuarded instead
 * of an exception.
 */
#include "imageio/ExifReader.h"

#include <optional>

#include "imageio/Helpers.h"
#include "platform/DateTime.h"
#include "platform/Errors.h"

namespace kestrune {
namespace {

constexpr uint32_t TagOrientation = 0x0112;
constexpr uint32_t TagModel = 0x0110;
constexpr uint32_t TagExifIfd = 0x8769;
constexpr uint32_t TagDateTimeOriginal = 0x9003;
constexpr uint32_t TypeAscii = 2;
constexpr uint32_t TypeShort = 3;
constexpr uint32_t TypeLong = 4;
constexpr int MaxModelLength = 255;
constexpr int DateTextLength = 19;

// What the header check learns about the file being read: its byte order and where the
// TIFF header starts, the origin of every offset.
struct TExifFile {
  explicit TExifFile(const std::string& fileName) : Stream(fileName) {}
  TReadStream Stream;
  bool LittleEndian = true;
  int64_t TiffOrigin = 0;
};

[[noreturn]] void Fail(const char* message) { throw EKestruneError(message); }

uint32_t ReadInteger(TExifFile& file, int size) { return ReadEndianInteger(file.Stream, size, file.LittleEndian); }

bool CheckValue(TExifFile& file, int size, uint32_t expected) { return ReadInteger(file, size) == expected; }

void ReadExifHeader(TExifFile& file) {
  // Reset before the marker checks; one-byte reads do not depend on it, and "II" or "MM" sets it
  // below.
  file.LittleEndian = true;
  if (!CheckValue(file, 1, 0xFF)) Fail("Marker ID is missing");
  if (!CheckValue(file, 1, 0xD8)) Fail("SOI Marker is missing");
  if (!CheckValue(file, 1, 0xFF)) Fail("Marker ID is missing");
  const uint8_t marker = ReadByte(file.Stream);
  // An APP0 segment is passed by skipping a fixed 16 bytes without reading its length field, so
  // only one of exactly that length leaves the stream at the next marker.
  if (marker == 0xE0) {
    Skip(file.Stream, 16);
    if (!CheckValue(file, 1, 0xFF)) Fail("Marker ID is missing");
    if (!CheckValue(file, 1, 0xE1)) Fail("APP1 Marker is missing");
  } else if (marker != 0xE1) {
    Fail("APP1 Marker is missing");
  }
  // Skips the APP1 length field.
  Skip(file.Stream, 2);
  if (ReadAnsiString(file.Stream, 6) != std::string("Exif\0\0", 6)) Fail("EXIF Header is missing");
  // Every offset in the TIFF data counts from here, the position of the byte-order mark.
  file.TiffOrigin = file.Stream.Position();
  const std::string order = ReadAnsiString(file.Stream, 2);
  if (order == "II") {
    file.LittleEndian = true;
  } else if (order == "MM") {
    file.LittleEndian = false;
  } else {
    Fail("EXIF Header endian is corrupted");
  }
  if (!CheckValue(file, 2, 42)) Fail("TAG Mark is missing");
  // The first directory's offset must be 8, the size of the TIFF header, so the stream already
  // stands at that directory's entry count and no seek is needed.
  if (!CheckValue(file, 4, 8)) Fail("Offset is corrupted");
}

// Leaves the stream at the type field of the first entry with the tag.
void FindTag(TExifFile& file, uint32_t tag) {
  // Entries are 12 bytes (tag 2, type 2, count 4, value 4), so 10 bytes are skipped after each
  // tag; only this one directory is searched, never one chained after it.
  const uint32_t count = ReadInteger(file, 2);
  for (uint32_t i = 0; i < count; ++i) {
    if (ReadInteger(file, 2) == tag) return;
    Skip(file.Stream, 10);
  }
  Fail("Tag is not found");
}

void SetOffset(TExifFile& file) {
  const int64_t target = file.TiffOrigin + ReadInteger(file, 4);
  // The seek's result is compared with the target, so a seek that lands elsewhere fails the read.
  if (file.Stream.Seek(target) != target) Fail("SetOffset failed");
}

void ExpectEntry(TExifFile& file, uint32_t type, std::optional<uint32_t> count) {
  if (!CheckValue(file, 2, type)) Fail("Corrupted Data");
  // With no count given, the stream stays at the count field for the caller to read.
  if (count && !CheckValue(file, 4, *count)) Fail("Corrupted Data");
}

void GotoExifIfd(TExifFile& file) {
  FindTag(file, TagExifIfd);
  ExpectEntry(file, TypeLong, 1);
  // Leaves the stream at the EXIF directory's entry count, ready for FindTag.
  SetOffset(file);
}

std::string TrimTrailingNulls(std::string text) {
  const size_t end = text.find_last_not_of('\0');
  // Example: "Cam\0\0" becomes "Cam"; text of only NULs becomes empty.
  text.resize(end == std::string::npos ? 0 : end + 1);
  return text;
}

// Runs one reading of the file; any damage after the open gives the fallback.
template <typename T, typename Read>
T ReadGuarded(const std::string& fileName, T fallback, Read read) {
  // The open lies outside the try, so an exception raised while opening reaches the caller instead
  // of giving the fallback.
  TExifFile file(fileName);
  try {
    return read(file);
  } catch (const EKestruneError&) {
    return fallback;
  }
}

// Reads the numbers of "Y/M/D[ h:m[:s]]"; nothing else is a date.
class TDateScanner {
 public:
  explicit TDateScanner(const std::string& text) : text_(text) {}

  std::optional<TDateTime> Scan() {
    TDateTimeParts parts;
    // Number stops at its digit limit and fails when another digit follows, so a five-digit year
    // such as 12345 is refused instead of split.
    if (!Number(4, parts.Year) || !Char('/') || !Number(2, parts.Month) || !Char('/') || !Number(2, parts.Day)) {
      return std::nullopt;
    }
    // Anything after the day must be one or more spaces, hh:mm and an optional :ss, and must end
    // the text.
    if (pos_ < text_.size()) {
      if (!Blanks() || !Number(2, parts.Hour) || !Char(':') || !Number(2, parts.Minute)) return std::nullopt;
      if (pos_ < text_.size() && (!Char(':') || !Number(2, parts.Second))) return std::nullopt;
      if (pos_ != text_.size()) return std::nullopt;
    }
    TDateTime value = -1;
    // Fields out of range, such as month 13, make TryEncodeDateTime fail, and then there is no
    // date.
    if (!TryEncodeDateTime(parts, value)) return std::nullopt;
    return value;
  }

 private:
  bool Number(int maxDigits, int32_t& value) {
    value = 0;
    int digits = 0;
    while (pos_ < text_.size() && digits < maxDigits && text_[pos_] >= '0' && text_[pos_] <= '9') {
      value = value * 10 + (text_[pos_++] - '0');
      ++digits;
    }
    return digits > 0 && (pos_ == text_.size() || text_[pos_] < '0' || text_[pos_] > '9');
  }
  bool Char(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool Blanks() {
    const size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    return pos_ > start;
  }

  const std::string& text_;
  size_t pos_ = 0;
};

// NUL and control bytes count as blank, so NUL padding is trimmed too; the cast keeps bytes above
// 127 from counting as blank.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string TrimBlanks(const std::string& text) {
  size_t first = 0, last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

}  // namespace

int32_t GetExifOrientation(const std::string& fileName) {
  return ReadGuarded<int32_t>(fileName, -1, [](TExifFile& file) {
    ReadExifHeader(file);
    FindTag(file, TagOrientation);
    ExpectEntry(file, TypeShort, 1);
    // A SHORT with count 1 lies in the first two bytes of the value field, so it is read without a
    // seek.
    return static_cast<int32_t>(ReadInteger(file, 2));
  });
}

std::string GetExifModel(const std::string& fileName) {
  return ReadGuarded<std::string>(fileName, {}, [](TExifFile& file) {
    ReadExifHeader(file);
    FindTag(file, TagModel);
    ExpectEntry(file, TypeAscii, std::nullopt);
    const uint32_t count = ReadInteger(file, 4);
    // Example: count 300 reads 255 bytes; count 0 reads none and gives empty.
    const int length = count >= MaxModelLength ? MaxModelLength : static_cast<int>(count);
    // Up to four bytes of text stand in the value field itself.
    if (count > 4) SetOffset(file);
    return TrimTrailingNulls(ReadAnsiString(file.Stream, length));
  });
}

std::string GetExifDateTimeOriginal(const std::string& fileName) {
  return ReadGuarded<std::string>(fileName, {}, [](TExifFile& file) {
    ReadExifHeader(file);
    GotoExifIfd(file);
    FindTag(file, TagDateTimeOriginal);
    // The count must be 20, the 19 date characters and their NUL; the NUL is not read, and the
    // text is always reached through an offset.
    ExpectEntry(file, TypeAscii, DateTextLength + 1);
    SetOffset(file);
    return ReadAnsiString(file.Stream, DateTextLength);
  });
}

TDateTime ExifDateToDateTime(const std::string& text) {
  // Blank text, such as the empty fallback of GetExifDateTimeOriginal, gives -1 without scanning.
  if (TrimBlanks(text).empty()) return -1;
  std::string date = text;
  // EXIF writes the date with colons; those at positions 4 and 7 become slashes so the scanner
  // sees Y/M/D. The positions count in the untrimmed text, so the date must begin at its first
  // character.
  if (date.size() > 4) date[4] = '/';
  if (date.size() > 7) date[7] = '/';
  return TDateScanner(TrimBlanks(date)).Scan().value_or(-1);
}

}  // namespace kestrune
