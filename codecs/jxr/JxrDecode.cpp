#include "codecs/jxr/JxrDecode.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <JXRGlue.h>
// The codec's headers define these as macros.
#undef min
#undef max

namespace kestrune::detail {
namespace {

// Rows decoded per call: a multiple of the codec's 16-row macroblocks, so that a large
// picture never needs a second full-size buffer; fewer for very wide pictures.
constexpr int BandRows = 128;
constexpr int MacroblockRows = 16;
constexpr size_t MaxBandBytes = size_t{64} << 20;

struct TNativeFormat {
  const PKPixelFormatGUID* Guid;
  int BytesPerPixel;  // 0: one bit per pixel
  void (*Convert)(const uint8_t* src, uint8_t* dst, int width, bool alpha);
};

uint8_t From16(const uint8_t* p) { return static_cast<uint8_t>(((p[0] | (p[1] << 8)) * 255 + 32767) / 65535); }

void SetPixel(uint8_t* dst, int b, int g, int r, int a) {
  dst[0] = static_cast<uint8_t>(b), dst[1] = static_cast<uint8_t>(g), dst[2] = static_cast<uint8_t>(r);
  dst[3] = static_cast<uint8_t>(a);
}

void FromBlackWhite(const uint8_t* s, uint8_t* d, int w, bool) {
  for (int x = 0; x < w; ++x, d += 4) {
    const int v = (s[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    SetPixel(d, v, v, v, 255);
  }
}
void FromGray8(const uint8_t* s, uint8_t* d, int w, bool) {
  for (int x = 0; x < w; ++x, d += 4) SetPixel(d, s[x], s[x], s[x], 255);
}
void FromGray16(const uint8_t* s, uint8_t* d, int w, bool) {
  for (int x = 0; x < w; ++x, s += 2, d += 4) SetPixel(d, From16(s), From16(s), From16(s), 255);
}
void FromBgr24(const uint8_t* s, uint8_t* d, int w, bool) {
  for (int x = 0; x < w; ++x, s += 3, d += 4) SetPixel(d, s[0], s[1], s[2], 255);
}
void FromRgb24(const uint8_t* s, uint8_t* d, int w, bool) {
  for (int x = 0; x < w; ++x, s += 3, d += 4) SetPixel(d, s[2], s[1], s[0], 255);
}
void FromBgra32(const uint8_t* s, uint8_t* d, int w, bool alpha) {
  for (int x = 0; x < w; ++x, s += 4, d += 4) SetPixel(d, s[0], s[1], s[2], alpha ? s[3] : 255);
}
void FromRgba32(const uint8_t* s, uint8_t* d, int w, bool alpha) {
  for (int x = 0; x < w; ++x, s += 4, d += 4) SetPixel(d, s[2], s[1], s[0], alpha ? s[3] : 255);
}
void FromRgb48(const uint8_t* s, uint8_t* d, int w, bool) {
  for (int x = 0; x < w; ++x, s += 6, d += 4) SetPixel(d, From16(s + 4), From16(s + 2), From16(s), 255);
}
void FromRgba64(const uint8_t* s, uint8_t* d, int w, bool alpha) {
  for (int x = 0; x < w; ++x, s += 8, d += 4) {
    SetPixel(d, From16(s + 4), From16(s + 2), From16(s), alpha ? From16(s + 6) : 255);
  }
}
void FromCmyk32(const uint8_t* s, uint8_t* d, int w, bool) {
  for (int x = 0; x < w; ++x, s += 4, d += 4) {
    const int k = 255 - s[3];
    SetPixel(d, ((255 - s[2]) * k + 127) / 255, ((255 - s[1]) * k + 127) / 255, ((255 - s[0]) * k + 127) / 255, 255);
  }
}

const TNativeFormat NativeFormats[] = {
    {&GUID_PKPixelFormatBlackWhite, 0, FromBlackWhite}, {&GUID_PKPixelFormat8bppGray, 1, FromGray8},
    {&GUID_PKPixelFormat16bppGray, 2, FromGray16},      {&GUID_PKPixelFormat24bppBGR, 3, FromBgr24},
    {&GUID_PKPixelFormat24bppRGB, 3, FromRgb24},        {&GUID_PKPixelFormat32bppBGR, 4, FromBgra32},
    {&GUID_PKPixelFormat32bppBGRA, 4, FromBgra32},      {&GUID_PKPixelFormat32bppRGBA, 4, FromRgba32},
    {&GUID_PKPixelFormat48bppRGB, 6, FromRgb48},        {&GUID_PKPixelFormat64bppRGBA, 8, FromRgba64},
    {&GUID_PKPixelFormat32bppCMYK, 4, FromCmyk32},
};

const TNativeFormat* FindNativeFormat(const PKPixelFormatGUID& guid) {
  for (const TNativeFormat& f : NativeFormats) {
    if (IsEqualGUID(guid, *f.Guid)) return &f;
  }
  return nullptr;
}

struct TJxrGuard {
  WMPStream* Stream = nullptr;
  PKImageDecode* Decoder = nullptr;
  bool AllRowsDecoded = false;
  ~TJxrGuard() {
    // The library ends its decoding state itself only after the last row.
    if (Decoder && !AllRowsDecoded) {
      if (Decoder->WMP.ctxSC) ImageStrDecTerm(Decoder->WMP.ctxSC);
      if (Decoder->WMP.ctxSC_Alpha) ImageStrDecTerm(Decoder->WMP.ctxSC_Alpha);
    }
    if (Decoder) Decoder->Release(&Decoder);
    if (Stream) CloseWS_Memory(&Stream);
  }
};

void Check(ERR result, const char* what) {
  if (Failed(result)) DecodeFail(std::string("The JPEG XR data cannot be decoded: ") + what + " failed (" + std::to_string(result) + ")");
}

// The codec decodes whatever lies at the stated places, so a cut-off file must be caught
// here. (For the alpha plane the library keeps only its start; its length runs to the end.)
void CheckPlanesInside(const PKImageDecode& decoder, size_t fileSize) {
  const auto inside = [fileSize](size_t offset, size_t bytes) {
    return bytes > 0 && offset <= fileSize && bytes <= fileSize - offset;
  };
  const WmpDEMisc& places = decoder.WMP.wmiDEMisc;
  if (!inside(places.uImageOffset, places.uImageByteCount) ||
      (places.uAlphaOffset != 0 && places.uAlphaOffset >= fileSize)) {
    DecodeFail("The JPEG XR file is cut off");
  }
}

// The picture as stored: neither the header's flips and turns nor the container's are
// applied (the codec fails on the turns and flips each band on its own). The size the
// decoder reports is the turned one; the stored size is the coded image's.
void KeepStoredRaster(PKImageDecode& decoder, I32& width, I32& height) {
  CWMImageInfo& image = decoder.WMP.wmiI;
  image.oOrientation = O_NONE;
  decoder.WMP.fOrientationFromContainer = FALSE;
  if (image.cWidth > INT32_MAX || image.cHeight > INT32_MAX) DecodeFail("The JPEG XR picture size is invalid");
  width = static_cast<I32>(image.cWidth);
  height = static_cast<I32>(image.cHeight);
  decoder.uWidth = static_cast<U32>(width);
  decoder.uHeight = static_cast<U32>(height);
}

// Decodes the picture band by band into the sink's rows of 4 x width bytes.
void DecodeBands(PKImageDecode& decoder, const TNativeFormat& format, int width, int height, TJxrSink& sink) {
  const size_t stride = format.BytesPerPixel ? size_t(width) * format.BytesPerPixel : (size_t(width) + 7) / 8;
  const size_t paddedStride = (stride + 15) / 16 * 16;
  const int bandRows = static_cast<int>(
      std::clamp<size_t>(MaxBandBytes / paddedStride / MacroblockRows, 1, BandRows / MacroblockRows) * MacroblockRows);
  // One spare macroblock row: the codec writes whole macroblocks at the picture's edge.
  if (paddedStride > (MaxBandBytes << 4) / (bandRows + MacroblockRows)) DecodeFail("The JPEG XR picture is too wide");
  std::vector<uint8_t> band(paddedStride * (bandRows + MacroblockRows));
  const bool alpha = decoder.WMP.bHasAlpha;
  decoder.WMP.wmiSCP.uAlphaMode = alpha ? 2 : 0;  // decode the alpha plane with the colours
  const size_t rowBytes = size_t{4} * width;
  for (int top = 0; top < height; top += bandRows) {
    const int rows = std::min(bandRows, height - top);
    const PKRect rect{0, top, width, rows};
    Check(decoder.Copy(&decoder, &rect, band.data(), static_cast<U32>(paddedStride)), "decoding");
    uint8_t* pixels = sink.Rows(top, rows);
    for (int y = 0; y < rows; ++y) format.Convert(band.data() + paddedStride * y, pixels + rowBytes * y, width, alpha);
    sink.RowsDone(top, rows);
  }
}

}  // namespace

void DecodeJxrHere(TByteSpan file, TJxrSink& sink) {
  TJxrGuard guard;
  Check(CreateWS_Memory(&guard.Stream, const_cast<uint8_t*>(file.Data), file.Size), "opening");
  Check(PKImageDecode_Create_WMP(&guard.Decoder), "starting the decoder");
  Check(guard.Decoder->Initialize(guard.Decoder, guard.Stream), "reading the header");
  PKPixelFormatGUID guid;
  I32 width = 0, height = 0;
  Check(guard.Decoder->GetPixelFormat(guard.Decoder, &guid), "reading the pixel format");
  CheckPlanesInside(*guard.Decoder, file.Size);
  KeepStoredRaster(*guard.Decoder, width, height);
  const TNativeFormat* format = FindNativeFormat(guid);
  if (!format) DecodeFail("The JPEG XR pixel format is not supported");
  sink.Start(width, height);
  DecodeBands(*guard.Decoder, *format, width, height, sink);
  guard.AllRowsDecoded = true;
}

void DecodeJxrHere(TByteSpan file, TBitmap& out) {
  struct TBitmapSink final : TJxrSink {
    TBitmap& Out;
    explicit TBitmapSink(TBitmap& out) : Out(out) {}
    void Start(int width, int height) override { PrepareBitmapForOverwrite(width, height, pf32bit, Out); }
    // pf32bit rows are exactly 4 x width bytes.
    uint8_t* Rows(int top, int) override { return Out.ScanLine(top); }
    void RowsDone(int, int) override {}
  } sink(out);
  DecodeJxrHere(file, sink);
}

}  // namespace kestrune::detail
