#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// The whole file as bytes. Raises EKestruneError naming the file when it cannot be read or
// holds more than MaxBytes.
std::string ReadFileBytes(const std::string& FileName, size_t MaxBytes = size_t{256} << 20);

// Bytes as UTF-8 text by their byte-order mark: UTF-8 (mark removed), UTF-16 little or big
// endian (converted; broken pairs become U+FFFD), else taken as UTF-8 unchanged.
std::string DecodeText(std::string_view Bytes);

// Lines the way a string list splits a text: CR, LF or CR LF end a line, and a break at
// the very end adds no empty line. Separator, when given (e.g. ';'), ends a line as well,
// on its own: CR before it is a break of its own.
std::vector<std::string> SplitLines(std::string_view Text, char Separator = '\n');

// Writes the bytes to a temporary file beside FileName and renames it into place, so a
// failed write leaves the previous file intact. Raises EKestruneError naming the file.
void ReplaceFileContents(const std::string& FileName, std::string_view Bytes);

}  // namespace kestrune
