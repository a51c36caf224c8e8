/*
 * Checks the EXIF reader's three path-based getters (orientation, camera model, original date) and
 * the converter from EXIF date text to TDateTime. Expected values come from two sources: sample
 * files from the test data folder, and byte strings that the fixture writes to a temporary file
 * before each read. TTiffBuilder lays out a TIFF header, IFD0, an optional Exif directory and a
 * trailing data area. AppSegment, Exif, Jfif and Jpeg then wrap that TIFF in JPEG segments, so
 * each accepted or refused layout can be built byte by byte. ReadValues gathers all three getters
 * into one TExifValues, so a failing case prints every field at once.
 */
#include "imageio/ExifReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Errors.h"
#include "tests/support/TempFolder.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

using testing_support::ReadFile;

// The root comes from the KESTRUNE_TEST_DATA macro, so every sample path resolves under its exif
// subfolder whatever the working directory is.
fs::path DataFile(const std::string& name) { return fs::path(KESTRUNE_TEST_DATA) / "exif" / name; }

// Groups the three getters' results; the defaulted equality compares all three fields, so one
// EXPECT_EQ covers a whole case.
struct TExifValues {
  int32_t Orientation;
  std::string Model;
  std::string Date;
  friend bool operator==(const TExifValues&, const TExifValues&) = default;
};

// Lets gtest print both sides of a failed comparison instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const TExifValues& v) {
  return out << "{" << v.Orientation << ", \"" << v.Model << "\", \"" << v.Date << "\"}";
}

// Each getter opens the file on its own, so one ReadValues call reads the same path three times.
TExifValues ReadValues(const fs::path& path) {
  return {GetExifOrientation(path), GetExifModel(path), GetExifDateTimeOriginal(path)};
}

// What the getters give when they find no value: -1 for orientation and empty text for model and
// date.
const TExifValues Nothing{-1, "", ""};

class ExifFiles : public testing::Test {
 protected:
  // Every call overwrites the same case.jpg, so a returned path holds only the most recent bytes.
  fs::path Write(const std::string& bytes) {
    const fs::path path = folder_.File("case.jpg");
    testing_support::WriteFile(path, bytes);
    return path;
  }
  testing_support::TTempFolder folder_;
};

// Real files: values as exiftool reads them wherever the file has the one layout the
// reader accepts (EXIF first, or behind a 16-byte JFIF segment, IFD0 at offset 8).
TEST(ExifReaderTest, RealFilesGiveTheirValues) {
  // The line comes from __LINE__, so SCOPED_TRACE names the table row that failed.
  struct Case {
    int line;
    const char* file;
    TExifValues expected;
  };
  const Case cases[] = {
      {__LINE__, "orientation/exif-orientation-examples/Landscape_0.jpg", {0, "", ""}},
      {__LINE__, "orientation/exif-samples/landscape_1.jpg", {1, "", ""}},  // APP1 first, "II"
      {__LINE__, "orientation/image-rs/portrait_2.jpg", {2, "", ""}},       // behind JFIF, "MM"
      {__LINE__, "orientation/pillow/hopper_orientation_2.jpg", {2, "", ""}},
      {__LINE__, "orientation/pillow/hopper_orientation_3.jpg", {3, "", ""}},
      {__LINE__, "orientation/exif-orientation-examples/Landscape_4.jpg", {4, "", ""}},
      {__LINE__, "orientation/pillow/hopper_orientation_5.jpg", {5, "", ""}},
      {__LINE__, "orientation/pillow/hopper_orientation_6.jpg", {6, "", ""}},
      {__LINE__, "orientation/pillow/hopper_orientation_7.jpg", {7, "", ""}},
      {__LINE__, "orientation/pillow/orientation_rectangle.jpg", {8, "", ""}},
      {__LINE__, "cameras/exif-samples/Canon_40D.jpg", {1, "Canon EOS 40D", "2008:05:30 15:56:01"}},
      {__LINE__, "cameras/exif-samples/Canon_DIGITAL_IXUS_400.jpg",
       {-1, "Canon DIGITAL IXUS 400", "2004:08:27 13:52:55"}},
      {__LINE__, "cameras/exif-samples/Fujifilm_FinePix6900ZOOM.jpg",
       {1, "FinePix6900ZOOM", "2001:02:19 06:40:05"}},
      // Trailing blanks are part of the stored text; only NULs are removed.
      {__LINE__, "cameras/exif-samples/Fujifilm_FinePix_E500.jpg", {1, "FinePix E500   ", "2006:08:17 09:24:48"}},
      {__LINE__, "cameras/exif-samples/Nikon_D70.jpg", {1, "NIKON D70", "2008:03:15 09:52:01"}},
      {__LINE__, "cameras/exif-samples/Olympus_C8080WZ.jpg", {1, "C8080WZ", "2006:10:22 15:44:29"}},
      {__LINE__, "cameras/exif-samples/Pentax_K10D.jpg", {1, "PENTAX K10D        ", "2008:05:04 16:47:24"}},
      {__LINE__, "cameras/exif-samples/Ricoh_Caplio_RR330.jpg", {-1, "RR330      ", "2004:08:31 19:52:58"}},
      {__LINE__, "cameras/exif-samples/Samsung_Digimax_i50_MP3.jpg",
       {1, "<Digimax i50 MP3, Samsung #1 MP3>", "2006:08:15 17:50:57"}},
      {__LINE__, "cameras/exif-samples/67-0_length_string.jpg", {1, "SM-G930F", ""}},
      {__LINE__, "cameras/exif-samples/long_description.jpg", {1, "", ""}},
      {__LINE__, "cameras/pillow/exif_gps.jpg", {-1, "XXX-XXX", "2099:09:29 10:10:10"}},
      {__LINE__, "cameras/pillow/sugarshack_bad_mpo_header.jpg", {-1, "Nintendo 3DS", "2014:03:02 14:17:39"}},
      {__LINE__, "cameras/pillow/photoshop-200dpi.jpg", {1, "", ""}},
      {__LINE__, "broken/pillow/broken_exif_dpi.jpg", {1, "NIKON D800", "2013:09:11 16:45:13"}},
      {__LINE__, "broken/jpeg-decoder/derive-huffman-codes-overflow.jpg", {1, "", ""}},
      // DateTimeOriginal stored with count 19 (Kodak) or 21: refused.
      {__LINE__, "cameras/exif-samples/Kodak_CX7530.jpg", {1, "KODAK CX7530 ZOOM DIGITAL CAMERA", ""}},
      {__LINE__, "broken/pillow/invalid-exif-without-x-resolution.jpg", Nothing},
      // IFD0 claims 32 entries in a short segment: Orientation comes first and is read.
      {__LINE__, "broken/pillow/hopper_bad_exif.jpg", {1, "", ""}},
      // Layouts the reader does not take: other segments first, IFD0 not at 8, XMP where
      // EXIF should be, a truncated EXIF segment.
      {__LINE__, "orientation/exif-samples/landscape_2.jpg", Nothing},
      {__LINE__, "cameras/pillow/iptc.jpg", Nothing},
      {__LINE__, "broken/pillow/exif-ifd-offset.jpg", Nothing},
      {__LINE__, "broken/pillow/truncated_exif_dpi.jpg", Nothing},
      {__LINE__, "broken/pillow/multiple_exif.jpg", Nothing},
      {__LINE__, "broken/pillow/exif_typeerror.jpg", Nothing},
      {__LINE__, "broken/exif-samples/image01137.jpg", Nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.line << " " << c.file);
    EXPECT_EQ(ReadValues(DataFile(c.file)), c.expected);
  }
}

// Unlike a readable file without EXIF, which gives Nothing, a path that cannot be opened as a file
// raises from each getter.
TEST(ExifReaderTest, FilesThatCannotBeOpenedRaise) {
  const fs::path missing = fs::path(KESTRUNE_TEST_DATA) / "exif" / "no such file.jpg";
  EXPECT_THROW(GetExifOrientation(missing), EKestruneError);
  EXPECT_THROW(GetExifModel(missing), EKestruneError);
  EXPECT_THROW(GetExifDateTimeOriginal(missing), EKestruneError);
  // A folder path fails in the same way as a missing file.
  EXPECT_THROW(GetExifOrientation(fs::path(KESTRUNE_TEST_DATA) / "exif"), EKestruneError);
}

// Every prefix of a real file reads either the file's own value or nothing at all.
TEST_F(ExifFiles, TruncatedFilesGiveTheValueOrNothing) {
  const char* files[] = {"cameras/exif-samples/Canon_40D.jpg", "cameras/exif-samples/Fujifilm_FinePix6900ZOOM.jpg",
                         "cameras/pillow/sugarshack_bad_mpo_header.jpg", "cameras/pillow/exif_gps.jpg"};
  for (const char* name : files) {
    SCOPED_TRACE(name);
    const std::string bytes = ReadFile(DataFile(name));
    const TExifValues full = ReadValues(DataFile(name));
    // At most the first 3000 bytes are tried, in steps of 7: 0, 7, 14 and so on. The last check
    // below needs each of these files' EXIF values to lie within that prefix.
    const size_t limit = std::min<size_t>(bytes.size(), 3000);
    for (size_t length = 0; length <= limit; length += 7) {
      SCOPED_TRACE(length);
      const TExifValues got = ReadValues(Write(bytes.substr(0, length)));
      // A cut-off read may lose a value but must never give a different one.
      EXPECT_TRUE(got.Orientation == full.Orientation || got.Orientation == -1);
      EXPECT_TRUE(got.Model == full.Model || got.Model.empty());
      EXPECT_TRUE(got.Date == full.Date || got.Date.empty());
    }
    // The limit prefix itself is not always hit by the step of 7, so it is checked on its own and
    // must give all three values.
    EXPECT_EQ(ReadValues(Write(bytes.substr(0, limit))), full);
  }
}

// Random damage to the first bytes: no value is ever built from bytes outside the file.
TEST_F(ExifFiles, CorruptedFilesNeverReadOutOfBounds) {
  // Only the first 2600 bytes are kept, which still hold the EXIF block of this file.
  const std::string bytes = ReadFile(DataFile("cameras/exif-samples/Canon_40D.jpg")).substr(0, 2600);
  uint32_t seed = 12345;
  // A linear congruential generator with a fixed seed, wrapping modulo 2^32, so every run damages
  // the same bytes.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 400; ++round) {
    std::string damaged = bytes;
    // Each round damages 1 to 6 bytes (1 + round % 6) at offsets 30 to 629, each set to the top
    // byte of a fresh draw.
    for (int k = 0; k < 1 + round % 6; ++k) damaged[30 + (next() >> 8) % 600] = static_cast<char>(next() >> 24);
    // The damaged copy is also cut to a length from 300 to 2599 bytes.
    const TExifValues got = ReadValues(Write(damaged.substr(0, 300 + (next() >> 8) % 2300)));
    // These bounds hold for any input: the model is capped at 255 bytes, a date is exactly 19
    // characters or absent, and the orientation is -1 or a 16-bit value.
    EXPECT_LE(got.Model.size(), 255u);
    EXPECT_TRUE(got.Date.empty() || got.Date.size() == 19);
    EXPECT_GE(got.Orientation, -1);
    EXPECT_LE(got.Orientation, 65535);
  }
}

// A little TIFF writer for layouts the real files do not show.
struct TEntry {
  uint16_t Tag;
  uint16_t Type;
  // Written as given rather than derived from Data, so an entry can declare a count that does not
  // match its bytes.
  uint32_t Count;
  std::string Data;             // up to 4 bytes stand in the value field, else in the data area
  bool ToExifIfd = false;       // the value field is the offset of the Exif directory
  int64_t OffsetShift = 0;      // added to the offset written for data in the data area
};

// The byte order is fixed per builder; Short and Long encode in that order, so a test must take
// entry data from the builder it builds with.
class TTiffBuilder {
 public:
  explicit TTiffBuilder(bool littleEndian) : le_(littleEndian) {}

  std::string Short(uint16_t v) const { return Number(v, 2); }
  std::string Long(uint32_t v) const { return Number(v, 4); }

  // The layout is an 8-byte header, IFD0 at offset 8, the Exif directory right after it, then the
  // data area. ifd0Offset changes only the pointer in the header, not where IFD0 is placed. A
  // non-negative declaredIfd0Count replaces the real entry count.
  std::string Build(const std::vector<TEntry>& ifd0, const std::vector<TEntry>& exif, uint32_t ifd0Offset = 8,
                    int declaredIfd0Count = -1) const {
    // Example: a 3-entry IFD0 takes 2 + 36 + 4 = 42 bytes, so the Exif directory starts at 50.
    const uint32_t exifStart = 8 + DirectorySize(ifd0);
    uint32_t dataStart = exifStart + DirectorySize(exif);
    std::string data;
    // "II" marks little-endian and "MM" big-endian, followed by 42 and the IFD0 offset in that
    // order.
    std::string out = le_ ? "II" : "MM";
    out += Short(42) + Long(ifd0Offset);
    out += Directory(ifd0, exifStart, dataStart, data, declaredIfd0Count);
    out += Directory(exif, exifStart, dataStart, data, -1);
    return out + data;
  }

 private:
  // Layout: a 2-byte count, 12 bytes per entry and a 4-byte link to the next directory. An empty
  // list takes no room, so no directory is written for it.
  static uint32_t DirectorySize(const std::vector<TEntry>& entries) {
    return entries.empty() ? 0 : static_cast<uint32_t>(2 + 12 * entries.size() + 4);
  }
  // Example: 0x0112 is written as 12 01 little-endian and 01 12 big-endian.
  std::string Number(uint32_t v, int size) const {
    std::string out;
    for (int k = 0; k < size; ++k) {
      const int shift = le_ ? 8 * k : 8 * (size - 1 - k);
      out += static_cast<char>((v >> shift) & 0xFF);
    }
    return out;
  }
  std::string Directory(const std::vector<TEntry>& entries, uint32_t exifStart, uint32_t& dataStart,
                        std::string& data, int declaredCount) const {
    if (entries.empty()) return {};
    // A negative declaredCount writes the true number of entries.
    std::string out = Short(static_cast<uint16_t>(declaredCount < 0 ? entries.size() : declaredCount));
    for (const TEntry& e : entries) {
      out += Short(e.Tag) + Short(e.Type) + Long(e.Count);
      // The Exif pointer always holds exifStart, whatever Type and Count the entry claims.
      if (e.ToExifIfd) {
        out += Long(exifStart);
      } else if (e.Data.size() <= 4) {
        // Short data is NUL-padded to fill the 4-byte value field.
        out += e.Data + std::string(4 - e.Data.size(), '\0');
      } else {
        // Offsets count from the TIFF header, as stored EXIF offsets do. OffsetShift moves only
        // the pointer: with -4 the reader starts four bytes before the text, in the preceding
        // bytes.
        out += Long(static_cast<uint32_t>(dataStart + data.size() + e.OffsetShift));
        data += e.Data;
      }
    }
    // A next-directory offset of 0 ends the chain after this directory.
    return out + Long(0);
  }
  bool le_;
};

// The length is written big-endian as given, not derived from body, so tests can declare lengths
// that the body does not match.
std::string AppSegment(uint8_t marker, uint16_t length, const std::string& body) {
  std::string out = {'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length)};
  return out + body;
}

const std::string Soi = "\xFF\xD8";
// 16 counts the two length bytes and the 14-byte body; this is the only JFIF length the reader
// skips.
const std::string Jfif = AppSegment(0xE0, 16, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));

std::string Exif(const std::string& tiff) {
  // 8 counts the two length bytes and "Exif\0\0".
  return AppSegment(0xE1, static_cast<uint16_t>(8 + tiff.size()), std::string("Exif\0\0", 6) + tiff);
}

// Only SOI, the given segments and EOI; no image data follows.
std::string Jpeg(const std::string& segments) { return Soi + segments + "\xFF\xD9"; }

TEST_F(ExifFiles, DirectoryEntriesAreCheckedAsStored) {
  const std::string date = "2024:05:17 08:15:30";
  struct Case {
    int line;
    bool littleEndian;
    bool behindJfif;
    std::vector<TEntry> ifd0;
    std::vector<TEntry> exif;
    TExifValues expected;
  };
  const TTiffBuilder le(true), be(false);
  // Model (6 bytes) goes to the data area, Orientation 6 fits in the value field, and the Exif
  // pointer is a LONG with count 1.
  auto standard = [&](const TTiffBuilder& b) {
    return std::vector<TEntry>{{0x0110, 2, 6, std::string("Model\0", 6)},
                               {0x0112, 3, 1, b.Short(6)},
                               {0x8769, 4, 1, "", true}};
  };
  // Count 20 is 19 characters plus the NUL; at 20 bytes the text goes to the data area.
  const std::vector<TEntry> exifDate = {{0x9003, 2, 20, date + '\0'}};
  const Case cases[] = {
      {__LINE__, true, false, standard(le), exifDate, {6, "Model", date}},
      {__LINE__, false, false, standard(be), exifDate, {6, "Model", date}},
      {__LINE__, true, true, standard(le), exifDate, {6, "Model", date}},
      {__LINE__, false, true, standard(be), exifDate, {6, "Model", date}},
      // Orientation of another type or count; values outside 1 to 8 as stored.
      {__LINE__, true, false, {{0x0112, 4, 1, le.Long(6)}}, {}, Nothing},
      {__LINE__, true, false, {{0x0112, 3, 2, le.Short(6) + le.Short(1)}}, {}, Nothing},
      {__LINE__, true, false, {{0x0112, 3, 1, le.Short(0)}}, {}, {0, "", ""}},
      {__LINE__, false, false, {{0x0112, 3, 1, be.Short(9)}}, {}, {9, "", ""}},
      {__LINE__, false, false, {{0x0112, 3, 1, be.Short(65535)}}, {}, {65535, "", ""}},
      // The first entry with the tag wins.
      {__LINE__, true, false, {{0x0112, 3, 1, le.Short(3)}, {0x0112, 3, 1, le.Short(5)}}, {}, {3, "", ""}},
      // Model: 300 bytes give the first 255; up to 4 bytes stand in the value field; count 0.
      {__LINE__, true, false, {{0x0110, 2, 300, std::string(250, 'x') + "abcdefghij" + std::string(40, 'y')}}, {},
       {-1, std::string(250, 'x') + "abcde", ""}},
      {__LINE__, true, false, {{0x0110, 2, 4, std::string("abc\0", 4)}}, {}, {-1, "abc", ""}},
      {__LINE__, true, false, {{0x0110, 2, 0, ""}}, {}, Nothing},
      {__LINE__, true, false, {{0x0110, 2, 8, std::string("a\0b\0\0\0\0\0", 8)}}, {}, {-1, std::string("a\0b", 3), ""}},
      {__LINE__, true, false, {{0x0110, 7, 8, "Model..."}}, {}, Nothing},
      // Model text whose offset points past the end of the file.
      {__LINE__, true, false, {{0x0110, 2, 8, "Model...", false, 100000}}, {}, Nothing},
      {__LINE__, true, false, {{0x0110, 2, 8, "Model...", false, -4}}, {}, {-1, std::string("\0\0\0\0Mode", 8), ""}},
      // DateTimeOriginal: count 19 or 21, 20 NULs, an Exif pointer of another type or count.
      {__LINE__, true, false, {{0x8769, 4, 1, "", true}}, {{0x9003, 2, 19, date + '\0'}}, Nothing},
      {__LINE__, true, false, {{0x8769, 4, 1, "", true}}, {{0x9003, 2, 21, date + '\0'}}, Nothing},
      {__LINE__, true, false, {{0x8769, 4, 1, "", true}}, {{0x9003, 2, 20, std::string(20, '\0')}},
       {-1, "", std::string(19, '\0')}},
      {__LINE__, true, false, {{0x8769, 3, 1, "", true}}, exifDate, Nothing},
      {__LINE__, true, false, {{0x8769, 4, 2, "", true}}, exifDate, Nothing},
      {__LINE__, true, false, {{0x8769, 4, 1, "", true}}, {{0x9003, 2, 20, date + '\0', false, 1 << 30}}, Nothing},
      // An empty directory.
      {__LINE__, true, false, {}, {}, Nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string tiff = (c.littleEndian ? le : be).Build(c.ifd0, c.exif);
    // An empty IFD0 leaves only the 8-byte header, so two zero bytes are added to give a directory
    // count of 0 at offset 8.
    const std::string file = Jpeg((c.behindJfif ? Jfif : "") + Exif(c.ifd0.empty() ? tiff + "\0\0" : tiff));
    EXPECT_EQ(ReadValues(Write(file)), c.expected);
  }
}

TEST_F(ExifFiles, OnlyTheOneLayoutIsRead) {
  const TTiffBuilder le(true);
  const std::vector<TEntry> ifd0 = {{0x0112, 3, 1, le.Short(6)}};
  const std::string tiff = le.Build(ifd0, {});
  std::string badOrder = tiff;
  // "IM" names neither byte order.
  badOrder[0] = 'I', badOrder[1] = 'M';
  std::string badMark = tiff;
  // 43 replaces the TIFF mark 42.
  badMark[2] = 43;
  // A JFIF segment of length 18 instead of the accepted 16.
  const std::string longJfif = AppSegment(0xE0, 18, std::string(16, 'j'));
  struct Case {
    int line;
    std::string file;
    int32_t expected;
  };
  const Case cases[] = {
      {__LINE__, Jpeg(Exif(tiff)), 6},
      {__LINE__, Jpeg(Jfif + Exif(tiff)), 6},
      {__LINE__, Jpeg(longJfif + Exif(tiff)), -1},                        // JFIF of another length
      {__LINE__, Jpeg(AppSegment(0xE2, 4, "ab") + Exif(tiff)), -1},       // APP2 first
      {__LINE__, Jpeg(Jfif + AppSegment(0xE2, 4, "ab") + Exif(tiff)), -1},
      {__LINE__, Jpeg(Exif(le.Build(ifd0, {}, 10))), -1},                 // IFD0 not at 8
      {__LINE__, Jpeg(Exif(badOrder)), -1},
      {__LINE__, Jpeg(Exif(badMark)), -1},
      {__LINE__, Jpeg(AppSegment(0xE1, 20, std::string("Exif\0\1", 6) + tiff)), -1},
      {__LINE__, "\xFF\xD9" + Exif(tiff), -1},                            // no start of image
      {__LINE__, "\xFE\xD8" + Exif(tiff), -1},
      {__LINE__, Soi + std::string("\x00\xE1", 2) + Exif(tiff).substr(2), -1},
      // IFD0 claims more entries than the file holds and the tag is not among them.
      {__LINE__, Soi + Exif(le.Build({{0x0100, 3, 1, le.Short(1)}}, {}, 8, 60000)), -1},
      {__LINE__, "", -1},
  };
  // Only orientation is compared here; it is enough to tell an accepted layout (6) from a refused
  // one (-1).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(GetExifOrientation(Write(c.file)), c.expected);
  }
}

// TDateTime counts days from 1899-12-30, with the time as a fraction of a day. Example: 08:15:30
// is 29730 s, or 29,730,000 / 86,400,000 of day 45429. 1800:01:01 12:00 gives -36523 + 0.5 =
// -36522.5. Impossible dates and times, wrong lengths and blank text give -1, and '-' is accepted
// as a date separator.
TEST(ExifReaderTest, DateTextsConvertToDateTimeValues) {
  struct Case {
    int line;
    std::string text;
    TDateTime expected;
  };
  const Case cases[] = {
      {__LINE__, "2024:05:17 08:15:30", 45429 + 29730000.0 / 86400000.0},
      {__LINE__, "1899:12:30 00:00:00", 0},
      {__LINE__, "1800:01:01 12:00:00", -36522.5},
      {__LINE__, "2024:02:29 00:00:00", 45351},
      {__LINE__, "2023:02:29 00:00:00", -1},
      {__LINE__, "2024:13:01 00:00:00", -1},
      {__LINE__, "2024:05:17 24:00:00", -1},
      {__LINE__, "2024:05:17 08:60:00", -1},
      {__LINE__, "    :  :     :  :  ", -1},  // the unknown date of the standard
      {__LINE__, std::string(19, '\0'), -1},
      {__LINE__, "", -1},
      {__LINE__, "   ", -1},
      {__LINE__, "2024", -1},
      {__LINE__, "2024:05", -1},
      {__LINE__, "2024:05:17 08:15:30x", -1},
      {__LINE__, "2024-05-17 08:15:30", 45429 + 29730000.0 / 86400000.0},
  };
  // Exact equality: the conversion must produce the same double as the expression in the table.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ExifDateToDateTime(c.text), c.expected);
  }
}

}  // namespace
}  // namespace kestrune
