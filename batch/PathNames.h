#pragma once

#include <string>

namespace kestrune {

// Parts of a path as the batch run names them. "/" alone separates: these paths come from
// real names, whose "\" is an ordinary character. The drive part is always empty.

// Everything up to and including the last "/" (empty when there is none).
std::string ExtractFilePath(const std::string& Path);
// Everything after the last "/".
std::string ExtractFileName(const std::string& Path);
// The file name's extension from its last "." on, dot included (empty without one).
std::string ExtractFileExt(const std::string& Path);
// The folder part without one trailing "/".
std::string ExtractFileDir(const std::string& Path);
// The path made absolute against the current folder, "." and repeated separators removed
// and ".." folded as the system reads it: lexically, except after a symbolic link, where
// it leads to the parent of the link's target. No other link is resolved.
std::string ExpandFileName(const std::string& Path);

}  // namespace kestrune
