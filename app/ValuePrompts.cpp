/*
 * Drives the menus' single-value prompts from one table. Each TValuePrompt row names its menu
 * action and the prompt's title and label. It also gives how the current setting is shown as
 * initial text, how the entered text is stored, and which Do flag is ticked afterwards.
 * BindValuePrompts connects each row's action to RunValuePrompt inside the window's Guard.
 * RunValuePrompt shows the initial text, asks through TextPrompt, then applies the answer.
 */
#include "app/ValuePrompts.h"

#include <QAction>

#include "app/MainForm.h"
#include "imageio/CommonUtils.h"
#include "platform/Locale.h"
#include "settings/Settings.h"

namespace kestrune {
namespace {

// The fallback comes back whenever TryStrToInt refuses the text.
int32_t IntOrDefault(const std::string& text, int32_t fallback) {
  int32_t value = 0;
  return TryStrToInt(text, value) ? value : fallback;
}

QString Decimal(int32_t value) { return QString::number(value); }
QString Text(const std::string& value) { return QString::fromStdString(value); }

// One row of the table. Initial and Apply are plain function pointers, so the rows' lambdas
// capture nothing.
struct TValuePrompt {
  const char* Menu;
  const char* Title;
  const char* Label;
  QString (*Initial)(const TSettings&);
  void (*Apply)(TSettings&, const std::string&);
  void (TSettings::*Effect)(bool);  // ticked on OK; null for none
  bool CancelStoresInitial = false;  // the JPEG quality: Cancel stores the initial text, checked
};

void ApplyNormalizeRange(TSettings& s, const std::string& text) {
  // The defaults are the full byte range. The parsed ends are stored as given, so "16/235" stores
  // min 16 and max 235, and nothing here orders or clamps the pair.
  const auto [min, max] = RangeFromText(text, 0, 255);
  s.SetNormalizeMin(min);
  s.SetNormalizeMax(max);
}

void ApplyLumaRange(TSettings& s, const std::string& text) {
  const auto [min, max] = RangeFromText(text, 0, 255);
  s.SetLumaMin(min);
  s.SetLumaMax(max);
}

// Rows that pass the current value to StrToIntRange or StrToFloatDefault keep it as the fallback
// for bad text. The rotate row falls back to 0 and does not check the listed angles.
const TValuePrompt ValuePrompts[] = {
    {"JpegQualityMenu", "JPEG 画質", "画質 (1～100)", [](const TSettings& s) { return Decimal(s.JpegQuality()); },
     [](TSettings& s, const std::string& t) { s.SetJpegQuality(JpegQualityFromText(t)); }, nullptr, true},
    {"PngCompressMenu", "PNG圧縮率", "圧縮率 (0～9)", [](const TSettings& s) { return Decimal(s.PngCompress()); },
     [](TSettings& s, const std::string& t) { s.SetPngCompress(StrToIntRange(t, s.PngCompress(), 0, 9)); },
     nullptr},
    {"WhiteValueMenu", "白色化閾値", "閾値 (0～255)", [](const TSettings& s) { return Decimal(s.WhiteValue()); },
     [](TSettings& s, const std::string& t) { s.SetWhiteValue(StrToIntRange(t, s.WhiteValue(), 0, 255)); },
     &TSettings::SetDoWhite},
    {"TrimValueMenu", "切り抜き範囲", "範囲: x1,y1,x2,y2", [](const TSettings& s) { return Text(s.TrimRect()); },
     [](TSettings& s, const std::string& t) { s.SetTrimRect(t); }, &TSettings::SetDoTrim},
    {"RotateAngleMenu", "回転角度", "角度: 0 or 90 or 180 or 270",
     [](const TSettings& s) { return Decimal(s.RotateAngle()); },
     [](TSettings& s, const std::string& t) { s.SetRotateAngle(IntOrDefault(t, 0)); }, &TSettings::SetDoRotate},
    {"GammaValueMenu", "相対ガンマ値", "値", [](const TSettings& s) { return Text(FloatToStr(s.GammaValue())); },
     [](TSettings& s, const std::string& t) { s.SetGammaValue(StrToFloatDefault(t, s.GammaValue())); },
     &TSettings::SetDoGammaFix},
    {"NormalizeRangeMenu", "正規化範囲", "範囲: Min/Max",
     [](const TSettings& s) { return Decimal(s.NormalizeMin()) + "/" + Decimal(s.NormalizeMax()); },
     ApplyNormalizeRange, &TSettings::SetDoNormalize},
    {"LumaRangeMenu", "輝度範囲", "範囲: Min/Max",
     [](const TSettings& s) { return Decimal(s.LumaMin()) + "/" + Decimal(s.LumaMax()); }, ApplyLumaRange,
     &TSettings::SetDoLumaFix},
    {"ContrastValueMenu", "コントラスト補正値", "値",
     [](const TSettings& s) { return Text(FloatToStr(s.ContrastValue())); },
     [](TSettings& s, const std::string& t) { s.SetContrastValue(StrToFloatDefault(t, s.ContrastValue())); },
     &TSettings::SetDoContrastFix},
    {"CleanValueMenu", "ノイズ除去度", "強さ (0～100)", [](const TSettings& s) { return Decimal(s.CleanValue()); },
     [](TSettings& s, const std::string& t) { s.SetCleanValue(StrToIntRange(t, s.CleanValue(), 0, 100)); },
     &TSettings::SetDoClean},
    {"SharpValueMenu", "輪郭強調度", "強さ (0～100)", [](const TSettings& s) { return Decimal(s.SharpValue()); },
     [](TSettings& s, const std::string& t) { s.SetSharpValue(StrToIntRange(t, s.SharpValue(), 0, 100)); },
     &TSettings::SetDoSharpen},
    {"GrayscaleMethodMenu", "白黒化法", "手法 (0～2)", [](const TSettings& s) { return Decimal(s.GrayscaleMethod()); },
     [](TSettings& s, const std::string& t) {
       s.SetGrayscaleMethod(StrToIntRange(t, s.GrayscaleMethod(), 0, 2));
     },
     &TSettings::SetDoGrayscale},
    {"LMapValueMenu", "LMap", "x1=y1,x2=y2,x3=y3,...", [](const TSettings& s) { return Text(s.LMapValue()); },
     [](TSettings& s, const std::string& t) { s.SetLMapValue(t); }, &TSettings::SetDoLMap},
};

void RunValuePrompt(TMainForm& form, const TValuePrompt& prompt) {
  TSettings& settings = form.Settings();
  // The initial text is taken before the prompt, so Cancel on the JPEG row stores exactly what was
  // shown.
  const QString initial = prompt.Initial(settings);
  std::optional<QString> text =
      form.TextPrompt(QString::fromUtf8(prompt.Title), QString::fromUtf8(prompt.Label), initial);
  if (!text) {
    // Every other row leaves settings and flags untouched on Cancel.
    if (!prompt.CancelStoresInitial) return;
    text = initial;
  }
  prompt.Apply(settings, text->toStdString());
  // Effect runs only after Apply, so the feature is switched on with its new value already stored.
  // A row whose Effect is null switches nothing.
  if (prompt.Effect) (settings.*prompt.Effect)(true);
}

}  // namespace

// "100" stays 100, while "101", "0" and text that does not convert all give 80.
int32_t JpegQualityFromText(const std::string& text) {
  const int32_t quality = IntOrDefault(text, 80);
  return quality <= 0 || quality > 100 ? 80 : quality;
}

std::pair<int32_t, int32_t> RangeFromText(const std::string& text, int32_t defaultMin, int32_t defaultMax) {
  // Only the first slash splits the text. Without one, the whole text becomes the max part and the
  // min part is empty.
  const size_t slash = text.find('/');
  const std::string minPart = slash == std::string::npos ? "" : text.substr(0, slash);
  const std::string maxPart = slash == std::string::npos ? text : text.substr(slash + 1);
  return {IntOrDefault(minPart, defaultMin), IntOrDefault(maxPart, defaultMax)};
}

void BindValuePrompts(TMainForm& form) {
  // The lambda keeps a reference to its row. ValuePrompts has static storage, so that reference
  // stays valid for as long as the connection lasts.
  for (const TValuePrompt& prompt : ValuePrompts)
    QObject::connect(FindMenu(form, prompt.Menu), &QAction::triggered, &form,
                     [&form, &prompt] { form.Guard([&] { RunValuePrompt(form, prompt); }); });
}

}  // namespace kestrune
