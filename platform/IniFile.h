#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrune {

// An INI file read and written key by key. Section and key names match without regard to
// ASCII letter case; blanks around names and values are trimmed and one pair of matching
// surrounding quotes (" or ') is removed from a value. Lines it does not know, comments and
// other sections stay as they are. Reads UTF-8 and files with a UTF-8 or UTF-16 byte-order
// mark; writes UTF-8 without a mark, lines ended by CR LF. A refused write raises
// EKestruneError "<file> に書き込めません".
class TIniFile {
 public:
  // imWriteThrough: every write goes to the file at once. imOnUpdate: writes collect in
  // memory until UpdateFile, so writing many keys replaces the file once.
  enum TWriteMode { imWriteThrough, imOnUpdate };

  // A missing or unreadable file reads as empty.
  explicit TIniFile(std::string FileName, TWriteMode Mode = imWriteThrough);

  const std::string& FileName() const { return FFileName; }

  // The value of the first such key, searching the sections of that name in file order.
  std::optional<std::string> ReadValue(const std::string& Section, const std::string& Key) const;
  // Default for a missing key; an empty value is read as the empty text.
  std::string ReadString(const std::string& Section, const std::string& Key, const std::string& Default) const;
  // Decimal or hexadecimal ("$", "0x" or "0X"), 32 bits; Default for a missing key, an
  // empty value or a text that does not convert.
  int32_t ReadInteger(const std::string& Section, const std::string& Key, int32_t Default) const;
  // ReadInteger not 0.
  bool ReadBool(const std::string& Section, const std::string& Key, bool Default) const;
  // "." or the user's decimal separator; Default as for ReadInteger.
  double ReadFloat(const std::string& Section, const std::string& Key, double Default) const;

  // Replaces the key's value where it is, or adds the key at the end of its section, or the
  // section at the end of the file. A value that trimming or quote removal would alter is
  // written in double quotes; line breaks in a value are written as blanks.
  void WriteString(const std::string& Section, const std::string& Key, const std::string& Value);
  void WriteInteger(const std::string& Section, const std::string& Key, int32_t Value);
  // "1" or "0".
  void WriteBool(const std::string& Section, const std::string& Key, bool Value);
  // Shortest fixed notation with ".".
  void WriteFloat(const std::string& Section, const std::string& Key, double Value);

  // Writes what changed since the last update; a file that cannot be written is refused
  // even when nothing changed.
  void UpdateFile();

 private:
  // A line of the text: its first character and the one after its last.
  struct TLine {
    size_t Start;
    size_t End;
  };
  std::optional<TLine> FindKey(const std::string& Section, const std::string& Key) const;
  // Where a new key of the section goes: after the section's last non-blank line; npos
  // when the file has no such section.
  size_t EndOfSection(const std::string& Section) const;
  void CheckWritable() const;
  void Save() const;
  [[noreturn]] void RefuseWrite() const;

  std::string FFileName;
  TWriteMode FMode;
  // The text holds changes the file does not have yet.
  bool FChanged = false;
  // The file's text with every line ended by "\n".
  std::string FText;
  // The file exists but could not be read (or is too large): never overwrite it.
  bool FWriteRefused = false;
};

}  // namespace kestrune
