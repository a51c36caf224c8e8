#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Bitmap.h"

namespace kestrune {

// What a picture file's header says before anything is decoded: the size of the picture
// that DecodeImageFile would give, and the memory its decoder holds beside that picture.
struct TPictureHeader {
  bool Known = false;  // false when the format does not tell it cheaply or the header is damaged
  int32_t Width = 0;
  int32_t Height = 0;
  // The coefficients of a JPEG of several scans; the helper process's own for JPEG XR; 0 for
  // the others.
  uint64_t DecoderBytes = 0;
  bool DecodesToFormat = false;  // decoded straight into the format asked for, not through 32 bits
  uint64_t FileBytes = 0;        // the decoder (or its helper) reads the whole file into memory
};

// Reads only the header fields (a few small reads, a bounded walk); never fails: a file
// that cannot be opened or read, or holds what the decoders would refuse, is not Known.
TPictureHeader ReadPictureHeader(const std::string& Path);
// The same for a file already in memory, and for an open file (read at offsets: its
// position stays where it was).
TPictureHeader ReadPictureHeader(const uint8_t* Data, size_t Size);
TPictureHeader ReadPictureHeader(int Fd);

// What DecodeImageFile holds at its peak for a Known header, decoding to Format: the file's
// bytes, the picture as decoded and as converted, the decoder's own.
uint64_t DecodeBytes(const TPictureHeader& Header, TPixelFormat Format);

}  // namespace kestrune
