#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/DateTime.h"

namespace kestrune {

// True also for a path whose attributes cannot be read (its caller then finds nothing in it).
bool IsDirectory(const std::string& Path);

// The text without its last character (a whole UTF-8 sequence); empty stays empty.
std::string RemoveLastChar(const std::string& S);

// Exact, case-sensitive match against one of the items.
bool StrInArray(const std::string& S, const std::vector<std::string>& Items);
// StrInArray of S with A to Z lowered; the items must be lower case.
bool TextInArray(const std::string& S, const std::vector<std::string>& Items);

// S as an integer, else Default; the result clamped into Min..Max.
int32_t StrToIntRange(const std::string& S, int32_t Default, int32_t Min, int32_t Max);
// S as a real number with "." or the user's decimal separator, else Default.
double StrToFloatDefault(const std::string& S, double Default);

// FileName when no file of that name exists (a folder does not count), else the first free
// "folder/name[N].ext" for N = 1, 2, ... up to 10000. Raises EKestruneError when none is free.
std::string UniqueFileName(const std::string& FileName);

// Shell folder numbers that the program asks for.
constexpr int32_t CSIDL_PERSONAL = 5;
constexpr int32_t CSIDL_DESKTOPDIRECTORY = 16;

// The folder without a trailing separator; empty when it cannot be found or is not known.
std::string GetSpecialFolderPath(int32_t Csidl);
std::string GetDocumentsFolder();
std::string GetDesktopFolder();

// The whole file, encoding by its byte-order mark (UTF-8, UTF-16 LE/BE, else UTF-8), every
// line followed by CR LF. Raises EKestruneError when the file cannot be read.
std::string LoadTextFile(const std::string& FileName);
// Text split at CR LF, LF or CR, every line written followed by CR LF, UTF-8 without a
// byte-order mark; the file is replaced only once completely written. Raises EKestruneError.
void SaveTextFile(const std::string& FileName, const std::string& Text);

// Low 32 bits of the size; 4294967295 when the file cannot be opened.
uint32_t FileSizeByName(const std::string& FileName);

// Windows file times (100 ns since 1601-01-01 UTC). The creation time is the birth time, or
// the last-write time where the file system keeps none. Outputs untouched on failure.
void GetFileTimes(const std::string& FileName, int64_t& CreationTime, int64_t& LastWriteTime);
// Sets the last-write time (a birth time cannot be set here); silent on failure.
void SetFileTimes(const std::string& FileName, int64_t CreationTime, int64_t LastWriteTime);

// The file time in local time, by the time-zone offset in force now. Raises EKestruneError
// for a file time that cannot be converted.
TDateTime FileTimeToLocalDateTime(int64_t FileTime);

}  // namespace kestrune
