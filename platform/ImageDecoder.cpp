/*
 * Decodes a picture from a file or a memory buffer into a TBitmap. For a file, the whole file is
 * first read into a TMemoryBlock. Both paths then pick a decoder from the leading signature bytes,
 * decode into a local bitmap and convert it to the requested pixel format, and only then move it
 * into the caller's bitmap. EKestruneError and std::bad_alloc become a false result with a message
 * in the optional error string.
 */
#include "platform/ImageDecoder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/DecoderSupport.h"
#include "platform/ReusedMemory.h"

namespace kestrune {
namespace {

using detail::TByteSpan;

// Far above any picture the pixel cap admits, so it only bounds what a read may allocate.
constexpr int64_t MaxFileSize = int64_t{4} << 30;

struct TFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Into a reused block: the files of a run are read one after another.
TMemoryBlock ReadWholeFile(const std::string& path) {
  std::unique_ptr<std::FILE, TFileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) detail::DecodeFail("Cannot open " + path + ": " + std::strerror(errno));
  // The size comes from seeking to the end; ftell returns -1 on failure, and rewind goes back to
  // the start for the read.
  if (std::fseek(file.get(), 0, SEEK_END) != 0) detail::DecodeFail("Cannot read " + path);
  const long length = std::ftell(file.get());
  if (length < 0) detail::DecodeFail("Cannot read " + path);
  if (length > MaxFileSize) detail::DecodeFail(path + " is too large to decode");
  std::rewind(file.get());
  TMemoryBlock bytes(static_cast<size_t>(length), false);
  // A short read, as when the file shrank after it was measured, fails rather than leaving bytes
  // unread.
  if (std::fread(bytes.Data(), 1, bytes.Size(), file.get()) != bytes.Size()) detail::DecodeFail("Cannot read " + path);
  return bytes;
}

bool StartsWith(TByteSpan data, const char* magic, size_t length) {
  return data.Size >= length && std::memcmp(data.Data, magic, length) == 0;
}

using TDecoder = void (*)(TByteSpan, TBitmap&);

TDecoder ChooseDecoder(TByteSpan data, TPixelFormat format) {
  // JPEG asked for as pf24bit gets DecodeJpegBgr; every other picture is converted later by
  // SetPixelFormat.
  if (StartsWith(data, "\xFF\xD8\xFF", 3)) return format == pf24bit ? detail::DecodeJpegBgr : detail::DecodeJpeg;
  if (StartsWith(data, "\x89PNG\r\n\x1A\n", 8)) return detail::DecodePng;
  if (StartsWith(data, "GIF87a", 6) || StartsWith(data, "GIF89a", 6)) return detail::DecodeGif;
  if (StartsWith(data, "II\xBC\x01", 4) || StartsWith(data, "II\xBC\x00", 4)) return detail::DecodeJxr;
  if (StartsWith(data, "II*\0", 4) || StartsWith(data, "MM\0*", 4) || StartsWith(data, "II+\0", 4) ||
      StartsWith(data, "MM\0+", 4)) {
    return detail::DecodeTiff;
  }
  if (StartsWith(data, "BM", 2)) return detail::DecodeBmp;
  // Lengths are passed explicitly because several signatures contain zero bytes.
  if (StartsWith(data, "\0\0\1\0", 4)) return detail::DecodeIco;
  return nullptr;
}

bool Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

}  // namespace

bool DecodeImageMemory(const uint8_t* data, size_t size, TBitmap& out, std::string* error, TPixelFormat format) {
  const TByteSpan span{data, size};
  const TDecoder decode = ChooseDecoder(span, format);
  if (!decode) return Fail(error, "The file is not in a picture format that can be read");
  try {
    TBitmap picture;
    // Decoding and conversion work on a local bitmap, so out keeps its picture when either throws.
    decode(span, picture);
    picture.SetPixelFormat(format);
    out.TakeOver(picture);
    return true;
  } catch (const EKestruneError& e) {
    return Fail(error, e.what());
  } catch (const std::bad_alloc&) {
    return Fail(error, "Not enough memory to decode the picture");
  }
}

bool DecodeImageFile(const std::string& path, TBitmap& out, std::string* error, TPixelFormat format) {
  TMemoryBlock bytes;
  try {
    bytes = ReadWholeFile(path);
  } catch (const EKestruneError& e) {
    return Fail(error, e.what());
  } catch (const std::bad_alloc&) {
    return Fail(error, "Not enough memory to read " + path);
  }
  // bytes must stay alive through decoding, since the span handed to the decoder points into it.
  if (DecodeImageMemory(bytes.Data(), bytes.Size(), out, error, format)) return true;
  // Read failures already name the path and return above; only decode messages get it as a prefix.
  if (error) *error = path + ": " + *error;
  return false;
}

}  // namespace kestrune
