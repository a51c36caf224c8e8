#include "batch/FilePattern.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "batch/PathNames.h"
#include "imageio/CommonUtils.h"
#include "platform/Errors.h"
#include "platform/Format.h"
#include "settings/PathMacros.h"
#include "settings/Settings.h"

namespace kestrune {
namespace {

std::string DoublePercent(const std::string& Text) {
  std::string result;
  for (const char c : Text) {
    result += c;
    if (c == '%') result += '%';
  }
  return result;
}

// Camera text must not name another file or lead the output out of its folder: it ends
// at its first NUL, and control characters and separators become "_".
std::string SafeForPath(std::string Text) {
  Text.resize(std::min(Text.size(), Text.find('\0')));
  for (char& c : Text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\') c = '_';
  }
  return Text;
}

std::string ParentFolderName(const std::string& Path) { return ExtractFileName(ExtractFileDir(Path)); }

std::string FileNameWithoutExt(const std::string& Path) {
  const std::string name = ExtractFileName(Path);
  return name.substr(0, name.size() - ExtractFileExt(name).size());
}

std::string ExtensionWithoutDot(const std::string& Path) {
  const std::string ext = ExtractFileExt(Path);
  return ext.empty() ? ext : ext.substr(1);
}

// The text of one code character; false when it is no code of the first pass.
bool CodeText(char Code, const TProcInfo& Info, int32_t Counter, const TSettings& Settings, std::string& Text) {
  if (Code >= '1' && Code <= '9') {
    Text = Format("%.*d", {Code - '0', Counter});
    return true;
  }
  switch (Code) {
    case 'D': Text.clear(); break;  // the drive part is always empty
    case 'P': Text = PathWithoutDrive(Info.Name); break;
    case 'p': Text = DoublePercent(ExtractFileDir(Info.Name)); break;
    case 'r': Text = ParentFolderName(Info.Name); break;
    case 'n': Text = DoublePercent(FileNameWithoutExt(Info.Name)); break;
    case 'e': Text = DoublePercent(ExtensionWithoutDot(Info.Name)); break;
    case 'c': Text = FormatTimeStamp(Now(), Settings.TimeFormat()); break;
    case 't': Text = FormatTimeStamp(FileTimeToLocalDateTime(Info.LastWriteTime), Settings.TimeFormat()); break;
    case 's': Text = FormatFileSize(Info.Size); break;
    case 'v': Text = DescribeEffects(Settings); break;
    case 'w': Text = std::to_string(Info.Width); break;
    case 'h': Text = std::to_string(Info.Height); break;
    case 'x': Text = std::to_string(Info.NewWidth); break;
    case 'y': Text = std::to_string(Info.NewHeight); break;
    case 'f': Text = std::to_string(Settings.Method()); break;
    case 'j': Text = Format("%.2d", {Settings.JpegQuality()}); break;
    default: return false;
  }
  return true;
}

// "%E" and the character after it.
bool ExifCodeText(char Code, const TProcInfo& Info, const TSettings& Settings, std::string& Text) {
  if (Code == 'm') Text = SafeForPath(Info.ModelName);
  else if (Code == 'o') Text = FormatTimeStamp(Info.OriginalTime, Settings.TimeFormat());
  else return false;
  return true;
}

// The first pass's result. For an output name it keeps track of the path element being
// built: one made only of inserted text (a file name, a camera model) that reads "." or
// ".." would move the output to another folder, so its dots become "_".
class TFirstPassText {
 public:
  explicit TFirstPassText(TPatternUse Use) : html_(Use == TPatternUse::HtmlFragment) {}

  // A character of the pattern itself.
  void Literal(char C) {
    if (html_) {
      out_ += C;
    } else if (C == '/' || C == '\\') {
      EndElement();
      out_ += '/';
      StartElement();
    } else {
      out_ += C;
      patternInElement_ = true;
    }
  }
  // A code of the path macros or an unknown one, passed on as written for the second pass.
  void PassOn(const std::string& Code) {
    for (const char c : Code) {
      if (html_ || c != '/') {
        out_ += c;
        patternInElement_ = true;
      } else {
        Literal(c);
      }
    }
  }
  // The text of a code. Only input paths hold separators; their inner elements are real
  // folders and are not judged.
  void Insert(const std::string& Text) {
    if (html_) {
      out_ += EscapeHtml(Text);
      return;
    }
    const size_t first = Text.find('/');
    if (first == std::string::npos) {
      out_ += Text;
      return;
    }
    out_.append(Text, 0, first);
    EndElement();
    const size_t last = Text.rfind('/');
    out_.append(Text, first, last + 1 - first);
    StartElement();
    out_.append(Text, last + 1);
  }
  std::string Result() {
    if (!html_) EndElement();
    return std::move(out_);
  }

 private:
  void StartElement() {
    elementStart_ = out_.size();
    patternInElement_ = false;
  }
  void EndElement() {
    const size_t length = out_.size() - elementStart_;
    const bool onlyDots = out_.find_first_not_of('.', elementStart_) == std::string::npos;
    if (!patternInElement_ && length >= 1 && length <= 2 && onlyDots) out_.replace(elementStart_, length, length, '_');
  }

  const bool html_;
  std::string out_;
  size_t elementStart_ = 0;
  bool patternInElement_ = false;
};

std::string FirstPass(const std::string& Pattern, const TProcInfo& Info, int32_t Counter, const TSettings& Settings,
                      TPatternUse Use) {
  TFirstPassText out(Use);
  std::string text;
  const size_t n = Pattern.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = Pattern[i];
    if (c != '%') {
      out.Literal(c);
    } else if (i + 1 == n) {
      out.PassOn("%");  // incomplete: the path macros turn it into "$ERROR$"
    } else if (Pattern[i + 1] != 'E') {
      const char code = Pattern[++i];
      if (CodeText(code, Info, Counter, Settings, text)) {
        out.Insert(text);
      } else {
        out.PassOn({'%', code});
      }
    } else if (i + 2 == n) {
      out.PassOn("%E");
      ++i;
    } else {
      const char code = Pattern[i += 2];
      if (ExifCodeText(code, Info, Settings, text)) {
        out.Insert(text);
      } else {
        out.PassOn({'%', 'E', code});
      }
    }
  }
  return out.Result();
}

}  // namespace

std::string ExpandFilePattern(const std::string& Pattern, const TProcInfo& Info, int32_t Counter,
                              const TSettings& Settings, TPatternUse Use) {
  return ExpandPathMacros(FirstPass(Pattern, Info, Counter, Settings, Use), Settings.ProgramFolder());
}

std::string EscapeHtml(const std::string& Text) {
  std::string out;
  out.reserve(Text.size());
  for (const char c : Text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string FormatTimeStamp(TDateTime Value, const std::string& TimeFormat) {
  if (Value == -1) return {};
  try {
    return FormatDateTime(TimeFormat, Value);
  } catch (const EKestruneError&) {
    return {};
  }
}

std::string FormatFileSize(int64_t Size) {
  double v = static_cast<double>(Size);
  int steps = 0;
  while (v >= 1000) {
    v = v / 1024;
    ++steps;
  }
  const int64_t whole = static_cast<int64_t>(std::trunc(v));
  const int digits = whole >= 100 ? 3 : whole >= 10 ? 2 : 1;
  switch (steps) {
    case 0: return Format("%.0f Bytes", {v});
    case 1: return Format("%.*f KB", {3 - digits, v});
    case 2: return Format("%.*f MB", {3 - digits, v});
    case 3: return Format("%.*f GB", {3 - digits, v});
    default: return "ERROR";
  }
}

std::string DescribeEffects(const TSettings& Settings) {
  std::string text;
  if (Settings.DoGammaFix()) text += Format("ガンマ補正(%f) ", {Settings.GammaValue()});
  if (Settings.DoNormalize())
    text += Format("正規化(%d-%d) ", {Settings.NormalizeMin(), Settings.NormalizeMax()});
  if (Settings.DoLumaFix()) text += Format("輝度補正(%d-%d) ", {Settings.LumaMin(), Settings.LumaMax()});
  if (Settings.DoContrastFix()) text += Format("コントラスト補正(%f) ", {Settings.ContrastValue()});
  if (Settings.DoClean()) text += Format("ノイズ除去(%d) ", {Settings.CleanValue()});
  if (Settings.DoSharpen()) text += Format("輪郭強調(%d) ", {Settings.SharpValue()});
  if (!text.empty()) text.pop_back();
  return text;
}

std::string PathWithoutDrive(const std::string& Path) { return ExtractFileDir(Path); }

}  // namespace kestrune
