/*
 * Loads the TIFF shared library at run time and fills a table of its functions by name.
 * TiffLibrary keeps the result of a single load in a function-local static, so the lookup happens
 * once per process. Every later call gets the same table, or the same error when the load failed.
 * Find and FindAll stop at the first name the library lacks.
 */
#include "codecs/TiffLibrary.h"

#include <dlfcn.h>

namespace kestrune::detail {
namespace {

// Casts what dlsym finds to the pointer type of the field; when the name is absent, the name goes
// into error and false is returned.
template <class TFunction>
bool Find(void* library, const char* name, TFunction& function, std::string& error) {
  function = reinterpret_cast<TFunction>(dlsym(library, name));
  if (function == nullptr) error = std::string("it has no function ") + name;
  return function != nullptr;
}

// The && chain stops at the first missing function, so error names only that one and the later
// fields stay null, as set by functions{} below.
bool FindAll(void* library, TTiffLibrary& t, std::string& error) {
  return Find(library, "TIFFOpenOptionsAlloc", t.OpenOptionsAlloc, error) &&
         Find(library, "TIFFOpenOptionsFree", t.OpenOptionsFree, error) &&
         Find(library, "TIFFOpenOptionsSetMaxSingleMemAlloc", t.OpenOptionsSetMaxSingleMemAlloc, error) &&
         Find(library, "TIFFOpenOptionsSetErrorHandlerExtR", t.OpenOptionsSetErrorHandlerExtR, error) &&
         Find(library, "TIFFOpenOptionsSetWarningHandlerExtR", t.OpenOptionsSetWarningHandlerExtR, error) &&
         Find(library, "TIFFClientOpenExt", t.ClientOpenExt, error) && Find(library, "TIFFClose", t.Close, error) &&
         Find(library, "TIFFGetField", t.GetField, error) &&
         Find(library, "TIFFGetFieldDefaulted", t.GetFieldDefaulted, error) &&
         Find(library, "TIFFIsTiled", t.IsTiled, error) && Find(library, "TIFFComputeTile", t.ComputeTile, error) &&
         Find(library, "TIFFNumberOfStrips", t.NumberOfStrips, error) &&
         Find(library, "TIFFNumberOfTiles", t.NumberOfTiles, error) &&
         Find(library, "TIFFGetStrileOffset", t.GetStrileOffset, error) &&
         Find(library, "TIFFGetStrileByteCount", t.GetStrileByteCount, error) &&
         Find(library, "TIFFReadEncodedStrip", t.ReadEncodedStrip, error) &&
         Find(library, "TIFFReadEncodedTile", t.ReadEncodedTile, error) &&
         Find(library, "TIFFRGBAImageOK", t.RGBAImageOK, error) &&
         Find(library, "TIFFRGBAImageBegin", t.RGBAImageBegin, error) &&
         Find(library, "TIFFRGBAImageGet", t.RGBAImageGet, error) &&
         Find(library, "TIFFRGBAImageEnd", t.RGBAImageEnd, error);
}

}  // namespace

std::optional<TTiffLibrary> LoadTiffLibrary(const char* File, std::string& Error) {
  // Never closed: its functions may be in use until the process ends.
  void* library = dlopen(File, RTLD_NOW | RTLD_LOCAL);
  // dlerror may give null, and then "not found" stands in the message.
  if (library == nullptr) {
    const char* reason = dlerror();
    Error = std::string("The TIFF library ") + File + " cannot be loaded: " + (reason ? reason : "not found");
    return std::nullopt;
  }
  TTiffLibrary functions{};
  std::string missing;
  if (!FindAll(library, functions, missing)) {
    Error = std::string("The TIFF library ") + File + " cannot be used: " + missing;
    return std::nullopt;
  }
  return functions;
}

const TTiffLibrary* TiffLibrary(std::string& Error) {
  struct TLoaded {
    std::optional<TTiffLibrary> Functions;
    std::string Error;
  };
  // The lambda runs only on the first call, and C++ makes that initialization thread-safe, so a
  // failed load is not retried.
  static const TLoaded loaded = [] {
    TLoaded result;
    result.Functions = LoadTiffLibrary(KESTRUNE_TIFF_LIBRARY, result.Error);
    return result;
  }();
  // Error is left untouched when the library was found.
  if (!loaded.Functions) Error = loaded.Error;
  return loaded.Functions ? &*loaded.Functions : nullptr;
}

}  // namespace kestrune::detail
