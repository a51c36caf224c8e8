/*
 * Routes every allocation of a libpng reader or writer through malloc and free, marking the shared
 * TPngMemory when one fails, so that ThrowPngFailure can later report that failure as EOutOfMemory
 * rather than as a bad file.
 */
#include "codecs/PngMemory.h"

#include <cstdlib>

#include "platform/Errors.h"

namespace kestrune {
namespace {

png_voidp Allocate(png_structp png, png_alloc_size_t bytes) {
  void* block = std::malloc(bytes);
  // The mem pointer is the Memory passed at creation; the flag is never cleared here, so any
  // earlier failed allocation still counts.
  if (block == nullptr) static_cast<TPngMemory*>(png_get_mem_ptr(png))->Exhausted = true;
  return block;
}

void Free(png_structp, png_voidp block) { std::free(block); }

}  // namespace

png_structp CreatePngReader(TPngMemory& Memory, png_voidp ErrorContext, png_error_ptr OnError,
                            png_error_ptr OnWarning) {
  return png_create_read_struct_2(PNG_LIBPNG_VER_STRING, ErrorContext, OnError, OnWarning, &Memory, Allocate, Free);
}

png_structp CreatePngWriter(TPngMemory& Memory, png_voidp ErrorContext, png_error_ptr OnError,
                            png_error_ptr OnWarning) {
  return png_create_write_struct_2(PNG_LIBPNG_VER_STRING, ErrorContext, OnError, OnWarning, &Memory, Allocate, Free);
}

void ThrowPngFailure(const TPngMemory& Memory, const std::string& Message) {
  if (Memory.Exhausted) throw EOutOfMemory(Message);
  throw EKestruneError(Message);
}

}  // namespace kestrune
