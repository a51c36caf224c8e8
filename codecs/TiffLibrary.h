#pragma once

#include <optional>
#include <string>

#include <tiffio.h>

namespace kestrune::detail {

// The functions of the TIFF library that the decoder calls, looked up when the first TIFF
// file is read: a run without one maps neither the library nor the libraries it pulls in.
struct TTiffLibrary {
  decltype(&::TIFFOpenOptionsAlloc) OpenOptionsAlloc;
  decltype(&::TIFFOpenOptionsFree) OpenOptionsFree;
  decltype(&::TIFFOpenOptionsSetMaxSingleMemAlloc) OpenOptionsSetMaxSingleMemAlloc;
  decltype(&::TIFFOpenOptionsSetErrorHandlerExtR) OpenOptionsSetErrorHandlerExtR;
  decltype(&::TIFFOpenOptionsSetWarningHandlerExtR) OpenOptionsSetWarningHandlerExtR;
  decltype(&::TIFFClientOpenExt) ClientOpenExt;
  decltype(&::TIFFClose) Close;
  decltype(&::TIFFGetField) GetField;
  decltype(&::TIFFGetFieldDefaulted) GetFieldDefaulted;
  decltype(&::TIFFIsTiled) IsTiled;
  decltype(&::TIFFComputeTile) ComputeTile;
  decltype(&::TIFFNumberOfStrips) NumberOfStrips;
  decltype(&::TIFFNumberOfTiles) NumberOfTiles;
  decltype(&::TIFFGetStrileOffset) GetStrileOffset;
  decltype(&::TIFFGetStrileByteCount) GetStrileByteCount;
  decltype(&::TIFFReadEncodedStrip) ReadEncodedStrip;
  decltype(&::TIFFReadEncodedTile) ReadEncodedTile;
  decltype(&::TIFFRGBAImageOK) RGBAImageOK;
  decltype(&::TIFFRGBAImageBegin) RGBAImageBegin;
  decltype(&::TIFFRGBAImageGet) RGBAImageGet;
  decltype(&::TIFFRGBAImageEnd) RGBAImageEnd;
};

// Loads the shared library File and finds every function in it; nothing, with the reason in
// Error, when the library or one of its functions is missing.
std::optional<TTiffLibrary> LoadTiffLibrary(const char* File, std::string& Error);

// The library that the program was built with, loaded at the first call from any thread;
// null, with the reason in Error, when it cannot be had.
const TTiffLibrary* TiffLibrary(std::string& Error);

}  // namespace kestrune::detail
