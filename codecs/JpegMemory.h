#pragma once

#include <cstdio>
#include <string>

#include <jpeglib.h>

namespace kestrune {

// Serves the library's whole-picture coefficient arrays (progressive and multi-scan files,
// progressive writing) from reused memory: otherwise every such file maps and faults in
// fresh pages for them. Call right after jpeg_create_compress or jpeg_create_decompress,
// where the library's errors are caught; it takes the object's client_data.
void UseReusedMemory(j_common_ptr Info);

// The library's last error as our exception: memory that ran out inside the library is
// EOutOfMemory, so that the work can be done again while less is held; anything else is
// EKestruneError with Message.
[[noreturn]] void ThrowJpegFailure(const jpeg_error_mgr& Errors, const std::string& Message);

}  // namespace kestrune
