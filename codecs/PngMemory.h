#pragma once

#include <string>

#include <png.h>

namespace kestrune {

// The library reports an allocation that failed as it reports a bad file; its allocations
// go through here, so that the two can be told apart.
struct TPngMemory {
  bool Exhausted = false;  // an allocation of the library failed
};

// png_create_read_struct and png_create_write_struct with the allocations through Memory,
// which must outlive the library's structure.
png_structp CreatePngReader(TPngMemory& Memory, png_voidp ErrorContext, png_error_ptr OnError,
                            png_error_ptr OnWarning);
png_structp CreatePngWriter(TPngMemory& Memory, png_voidp ErrorContext, png_error_ptr OnError,
                            png_error_ptr OnWarning);

// EOutOfMemory once an allocation of the library failed, so that the work can be done again
// while less is held; otherwise EKestruneError. Either with Message.
[[noreturn]] void ThrowPngFailure(const TPngMemory& Memory, const std::string& Message);

}  // namespace kestrune
