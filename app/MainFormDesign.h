#pragma once

#include <array>

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMenu;
class QStatusBar;
class QString;

namespace kestrune {

// The main window's controls and menus as the design creates them, before any handler is
// bound. Every action carries its design name as object name, so it can be found by it.
struct TMainFormDesign {
  QGroupBox* SizeGroupBox = nullptr;
  QLineEdit* WidthEdit = nullptr;
  QLineEdit* HeightEdit = nullptr;
  QLabel* UnitLabel1 = nullptr;
  QLabel* UnitLabel2 = nullptr;
  QCheckBox* RatioKeepCheckBox = nullptr;
  QGroupBox* FilePatternGroupBox = nullptr;
  QLineEdit* FilePatternEdit = nullptr;
  QGroupBox* SizeRadioGroup = nullptr;
  QButtonGroup* SizeRadioButtons = nullptr;  // ids 0 and 1
  QGroupBox* CondGroupBox = nullptr;
  QComboBox* CondComboBox = nullptr;
  QCheckBox* HTMLCheckBox = nullptr;
  QStatusBar* StatusBar = nullptr;

  QMenu* SampleMenu = nullptr;
  std::array<QAction*, 5> EnlargeMenus{};
  std::array<QAction*, 5> ReduceMenus{};
};

// Client area 396 x 183 pixels (the status bar included), menu bar above it.
constexpr int ClientWidth = 396;
constexpr int ClientHeight = 183;

// Builds the whole design into the window and gives the window its fixed frame.
TMainFormDesign CreateMainFormDesign(QMainWindow& window);

// Both size fields' unit text, each label sized to it and kept inside the size group.
void ShowSizeUnit(const TMainFormDesign& Design, const QString& Unit);

// The design's action of that name; null when there is none.
QAction* FindMenu(const QMainWindow& window, const char* name);

}  // namespace kestrune
