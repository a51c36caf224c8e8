#pragma once

#include <cstdint>
#include <string>

#include "imaging/ImageTypes.h"

namespace kestrune {

// Every routine here changes the bitmap in place and does nothing to a null or empty one.
// An empty progress procedure stands for none.

// A rectangle in picture coordinates; Right and Bottom are exclusive.
struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
};

// Stretches the luminance range the picture uses onto Lo..Hi (0..255 scale).
void Normalize(TBitmap* Bitmap, int32_t Lo = 0, int32_t Hi = 255, const TProgressProc& PProc = {});

// Passes the luminance through the spline curve "x1=y1,x2=y2,...". Throws EKestruneError
// when a point value is not an integer; the picture is then only converted to 24 bits.
void LMap(TBitmap* Bitmap, const std::string& Text, const TProgressProc& PProc = {});

void ContrastFix(TBitmap* Bitmap, double Factor, const TProgressProc& PProc = {});
void GammaFix(TBitmap* Bitmap, double Exponent, const TProgressProc& PProc = {});
// Maps the luminance range 0..255 onto Lo..Hi, keeping the colour differences.
void LumaFix(TBitmap* Bitmap, int32_t Lo, int32_t Hi, const TProgressProc& PProc = {});
// Every pixel whose luminance reaches Threshold becomes white.
void White(TBitmap* Bitmap, int32_t Threshold, const TProgressProc& PProc = {});
// Leaves a pf8bit picture with the 256-grey palette. Mode 1: BT.709 weights, 2: the red
// channel, anything else: BT.601 weights.
void MakeGrayscale(TBitmap* Bitmap, int32_t Mode, const TProgressProc& PProc = {});

// Selective mean over the (2 Radius + 1)^2 window. A picture below 2 Radius in either
// direction, or a Radius below 1, is left entirely alone.
void Clean(TBitmap* Bitmap, int32_t Level, int32_t Radius, const TProgressProc& PProc = {});
// 3 x 3 sharpening; Level 21 (strongest, lower values count as 21) and up.
void Sharpen(TBitmap* Bitmap, int32_t Level, const TProgressProc& PProc = {});

// Mirrors left to right.
void TurnOver(TBitmap* Bitmap, const TProgressProc& PProc = {});
// Turns clockwise by the whole quarter turns in Angle (degrees); less than a quarter turn
// leaves the bitmap entirely alone.
void Rotate(TBitmap* Bitmap, int32_t Angle, const TProgressProc& PProc = {});
// Cuts Rect out of the picture, filling what lies outside it with Color. A negative Right
// or Bottom counts from the far edge. Throws EKestruneError, before touching the bitmap,
// for a rectangle without area or above the pixel limit.
void TrimWithColor(TBitmap* Bitmap, const TRect& Rect, TRGBTriple Color, const TProgressProc& PProc = {});
void TrimWithColorText(TBitmap* Bitmap, const TRect& Rect, const std::string& ColorText,
                       const TProgressProc& PProc = {});
// "#rrggbb" (either case) gives that colour, any other text black.
TRGBTriple ParseHexColor(const std::string& Text);

// With at most 256 colours the picture becomes pf8bit with an exact palette (the 256 greys
// when every pixel is grey) and IsGray says whether it is; with more it stays pf24bit and
// IsGray becomes false.
void AutoIndex(TBitmap* Bitmap, bool& IsGray, const TProgressProc& PProc = {});
// Packs a pf8bit picture whose indices are below 16 into pf4bit; other formats are left alone.
void ConvertTo4Bit(TBitmap* Bitmap, const TProgressProc& PProc = {});

}  // namespace kestrune
