#include "batch/LoadFormat.h"

#include <string>

#include "imageio/ImageSaver.h"
#include "settings/Settings.h"

namespace kestrune {
namespace {

// Every geometry step converts a picture to 24 bits before it looks at it; auto-rotation
// and rotation may find nothing to do and leave it alone, so only the others are sure to.
bool GeometryConverts(const TSettings& Settings) {
  return Settings.DoWhite() || Settings.DoTrim() || Settings.DoTurnOver();
}

// Likewise every step of the chain; noise removal may leave a small picture alone and the
// resize runs only for a new size.
bool ChainStepConverts(const TSettings& Settings, char Step) { return Step != '5' && ChainStepRuns(Settings, Step); }

bool ChainConverts(const TSettings& Settings) {
  for (const char step : Settings.FilterOrder())
    if (ChainStepConverts(Settings, step)) return true;
  return false;
}

bool WriterIgnoresFourthByte(const TSettings& Settings) {
  const std::string extension = LiteralExtension(Settings.FilePattern());
  return !extension.empty() && kestrune::WriterIgnoresFourthByte(extension);
}

}  // namespace

bool ChainStepRuns(const TSettings& Settings, char Step) {
  switch (Step) {
    case '0': return Settings.DoLMap();
    case '1': return Settings.DoGammaFix();
    case '2': return Settings.DoNormalize();
    case '3': return Settings.DoLumaFix();
    case '4': return Settings.DoContrastFix();
    case '5': return Settings.DoClean();
    case '7': return Settings.DoSharpen();
    case '8': return Settings.DoGrayscale() || Settings.AutoIndexed();
    default: return false;
  }
}

// The extension of every name the pattern expands to, when its own text fixes it: the text
// after its last "." holds no code and no separator, and that "." is no code's letter.
// Should an inserted text end in a lone "%" that takes the ".", the name has no extension
// that any writer takes and the file fails. Empty when the pattern does not fix it.
std::string LiteralExtension(const std::string& Pattern) {
  const size_t dot = Pattern.rfind('.');
  if (dot == std::string::npos || Pattern.find_first_of("%/\\", dot) != std::string::npos) return {};
  size_t i = 0;
  while (i < dot) {
    if (Pattern[i] != '%') ++i;
    else if (Pattern[i + 1] == 'E' && i + 2 < Pattern.size()) i += 3;  // "%E" and its letter
    else i += 2;
  }
  return i == dot ? Pattern.substr(dot) : std::string();
}

TPixelFormat LoadFormat(const TSettings& Settings) {
  const bool fourthByteUnseen = GeometryConverts(Settings) || ChainConverts(Settings) || WriterIgnoresFourthByte(Settings);
  return fourthByteUnseen ? pf24bit : pf32bit;
}

}  // namespace kestrune
