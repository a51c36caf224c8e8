/*
 * Reads files whole, turns their bytes into UTF-8 text and lines, and replaces a file's contents
 * in one step. ReadFileBytes gathers a file through a descriptor that closes itself. DecodeText
 * picks a conversion by byte-order mark, using the UTF-16 converter and its UTF-8 encoder.
 * SplitLines cuts the result into lines. The functions share no state.
 */
#include "platform/TextFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/AtomicFile.h"
#include "platform/Errors.h"

namespace kestrune {
namespace {

std::string SystemMessage(int error) { return std::strerror(error); }

// Owns one descriptor and closes it when it goes, so every throw in ReadFileBytes still closes the
// file; a negative value, as open gives on failure, is never closed.
class TFileDescriptor {
 public:
  explicit TFileDescriptor(int fd) : Fd(fd) {}
  ~TFileDescriptor() {
    if (Fd >= 0) close(Fd);
  }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;
  int Get() const { return Fd; }

 private:
  int Fd;
};

// Encodes one code point in 1 to 4 bytes chosen by its range: 0xE9 becomes 0xC3 0xA9, and 0x1F600
// takes the four-byte branch.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  // Joins the two bytes of unit i in the given byte order: bytes 0x3D 0xD8 read little endian give
  // 0xD83D.
  const auto unit = [&](size_t i) -> char32_t {
    const auto b0 = static_cast<unsigned char>(bytes[2 * i]);
    const auto b1 = static_cast<unsigned char>(bytes[2 * i + 1]);
    return bigEndian ? (b0 << 8 | b1) : (b1 << 8 | b0);
  };
  const size_t count = bytes.size() / 2;
  std::string out;
  out.reserve(count * 3 / 2);
  for (size_t i = 0; i < count; ++i) {
    const char32_t c = unit(i);
    // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600, and the low unit is skipped.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
      AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, c);
    }
  }
  // An odd trailing byte cannot form a unit and becomes one U+FFFD.
  if (bytes.size() % 2 != 0) AppendUtf8(out, 0xFFFD);
  return out;
}

}  // namespace

std::string ReadFileBytes(const std::string& fileName, size_t maxBytes) {
  // Not blocking: a pipe without a writer reads as empty instead of waiting.
  TFileDescriptor file(open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.Get() < 0) throw EKestruneError("Cannot open file \"" + fileName + "\". " + SystemMessage(errno));
  struct stat info {};
  // A directory can be opened for reading, so it is refused here with EISDIR's message rather than
  // failing later at read.
  if (fstat(file.Get(), &info) != 0 || S_ISDIR(info.st_mode))
    throw EKestruneError("Cannot open file \"" + fileName + "\". " + SystemMessage(S_ISDIR(info.st_mode) ? EISDIR : errno));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(file.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw EKestruneError("Cannot read file \"" + fileName + "\". " + SystemMessage(errno));
    if (got == 0) break;
    // The limit is checked before each append, so a file of exactly maxBytes is accepted, and a
    // larger one fails before more than maxBytes are held.
    if (bytes.size() + static_cast<size_t>(got) > maxBytes)
      throw EKestruneError("Cannot read file \"" + fileName + "\". File too large");
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return bytes;
}

std::string DecodeText(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::string(bytes.substr(3));
  if (bytes.substr(0, 2) == "\xFF\xFE") return Utf16ToUtf8(bytes.substr(2), false);
  if (bytes.substr(0, 2) == "\xFE\xFF") return Utf16ToUtf8(bytes.substr(2), true);
  return std::string(bytes);
}

std::vector<std::string> SplitLines(std::string_view text, char separator) {
  const char breaks[] = {'\r', '\n', separator};
  std::vector<std::string> lines;
  size_t start = 0;
  // The loop ends when start reaches the end, so a trailing break adds no empty line, while two
  // breaks in a row give one: "a\n\nb" gives "a", "", "b".
  while (start < text.size()) {
    const size_t end = text.find_first_of(std::string_view(breaks, sizeof breaks), start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    // CR and a following LF count as one break; any other pair, such as CR then ';', is two breaks
    // with an empty line between.
    start = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
  }
  return lines;
}

void ReplaceFileContents(const std::string& fileName, std::string_view bytes) {
  TAtomicFile file(fileName);
  // Commit is reached only after Write returns.
  file.Write(bytes.data(), bytes.size());
  file.Commit();
}

}  // namespace kestrune
