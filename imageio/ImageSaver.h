#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "codecs/WriteProgress.h"
#include "platform/AtomicFile.h"
#include "platform/Bitmap.h"

namespace kestrune {

// The settings that saving reads, and the file record's greyscale flag.
struct TSaveOptions {
  int32_t JpegQuality = 80;       // its low byte is the quality
  bool ProgressiveJpeg = false;
  int32_t PngCompress = 5;        // its low byte is the zlib level; 0 and 1 use only the None filter
  bool Grayscale = false;         // JPEG and PNG output grey; a grey 8-bit PSD stays one channel
  bool KeepExisting = false;      // never replace an existing file (the caller takes the next free name)
  // Told of the rows written, band by band; false abandons the write, which raises
  // EWriteAbandoned and leaves no file.
  TWriteProgress Progress;
};

enum TSaveResult {
  srSaved,
  srNoWriter,    // no writer takes the extension; nothing was written
  srFileExists,  // KeepExisting and a file of the name exists; nothing was written
};

// Writes the picture in the format that the extension of FileName selects (".bmp", ".jpg",
// ".jpeg", ".jfif", ".png", ".gif", ".ppm", ".pnm", ".psd", in any case). The PPM and PSD
// branches may convert the bitmap to 24 bits in place, the GIF branch may reduce it to its
// palette in place. The file appears only when complete;
// a writer's failure throws EKestruneError and leaves any previous file intact.
TSaveResult SaveImage(const std::string& FileName, TBitmap& Bitmap, const TSaveOptions& Options);

// A picture encoded for the extension of a name before its file is named, waiting in a
// file without a name near it (platform/AtomicFile); no file and no writer when no writer
// takes the extension.
struct TEncodedImage {
  std::unique_ptr<TAtomicFile> File;
};

// What SaveImage would write for the extension of FileName, written ahead. The bitmap may
// change as with SaveImage; a writer's error is raised.
TEncodedImage EncodeImage(const std::string& FileName, TBitmap& Bitmap, const TSaveOptions& Options);

// Commits an encoded picture's file under its name as SaveImage writes one; after
// srFileExists it waits for another name.
TSaveResult CommitEncoded(const std::string& FileName, TEncodedImage& Image, const TSaveOptions& Options);

// The picture reduced for the indexed-colour extension of Name (".png8", ".bmp8", ".gif" to
// 256 colours when it has 24 bits, ".png4", ".bmp4" to 16 and packed), and Name under the
// extension that is written.
void ReduceForExtension(TBitmap& Bitmap, std::string& Name);
// Name under the written extension, as ReduceForExtension leaves it.
std::string PlainExtensionName(const std::string& Name);

// The pixels of a picture of this size and format, its rows padded.
uint64_t PictureBytes(int64_t Width, int64_t Height, TPixelFormat Format);

// What the reduction for the extension of Name and the writer hold at most beside a picture
// of this size and format (0 when no writer takes the extension); the largest of every
// extension when the name is not known.
uint64_t OutputBytes(const std::string& Name, int32_t Width, int32_t Height, TPixelFormat Format,
                     const TSaveOptions& Options);
uint64_t LargestOutputBytes(int32_t Width, int32_t Height, TPixelFormat Format, const TSaveOptions& Options);
// Whether the writer of FileName's extension reads only the first three bytes of a 32-bit
// pixel, so that a 24-bit picture gives the same file.
bool WriterIgnoresFourthByte(const std::string& FileName);

}  // namespace kestrune
