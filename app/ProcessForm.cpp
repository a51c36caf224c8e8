#include "app/ProcessForm.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

namespace kestrune {
namespace {

// Placed as designed; the texts are measured only when the dialog is first shown.
QLabel* AddLabel(QWidget* parent, const char* name, const char* text, int left, int top, int width) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setObjectName(name);
  label->setGeometry(left, top, width, 16);
  return label;
}

// The designed widths and line height are the least a label takes; a wider text or a
// taller line of the font in use (descenders of the file and step lines) grows it.
void FitLabel(QLabel* label, const QFontMetrics& metrics) {
  label->resize(std::max(label->width(), metrics.horizontalAdvance(label->text())), std::max(16, metrics.height()));
}

constexpr int PercentRight = 366;
constexpr int LineLeft = 120;
constexpr int LineRight = 370;

QLabel* AddPercentLabel(QWidget* parent, const char* name, int top) {
  constexpr int width = 35;
  QLabel* label = AddLabel(parent, name, "0%", PercentRight - width, top, width);
  label->setAlignment(Qt::AlignRight | Qt::AlignTop);
  return label;
}

// Right-aligned at the design's right edge and wide enough for the widest value.
void FitPercentLabel(QLabel* label, const QFontMetrics& metrics) {
  const int width = std::max(label->width(), metrics.horizontalAdvance("100%"));
  label->setGeometry(PercentRight - width, label->y(), width, std::max(16, metrics.height()));
}

QProgressBar* AddBar(QWidget* parent, const char* name, int top) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName(name);
  bar->setRange(0, 100);
  bar->setValue(0);
  bar->setTextVisible(false);
  bar->setGeometry(96, top, 228, 13);
  return bar;
}

void ShowPercent(QLabel* label, QProgressBar* bar, int value) {
  label->setText(QString::number(value) + "%");
  bar->setValue(value);
}

}  // namespace

TProcessForm::TProcessForm() : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("ProcessForm");
  setWindowTitle(QString::fromUtf8("処理状況"));
  QFont font = this->font();
  font.setPixelSize(13);
  setFont(font);
  setFixedSize(382, 185);
  move(294, 162);

  AddLabel(this, "Label6", "処理中のファイル", 16, 16, 99);
  AddLabel(this, "Label7", "処理内容", 16, 48, 60);
  fileNameLabel_ = AddLabel(this, "FileNameLabel", "", LineLeft, 16, LineRight - LineLeft);
  situationLabel_ = AddLabel(this, "SituationLabel", "", LineLeft, 48, LineRight - LineLeft);
  AddLabel(this, "Label1", "経過 (全体)", 16, 80, 74);
  globalProgressBar_ = AddBar(this, "GlobalProgressBar", 80);
  globalLabel_ = AddPercentLabel(this, "GlobalLabel", 80);
  AddLabel(this, "Label2", "経過 (個別)", 16, 112, 74);
  localProgressBar_ = AddBar(this, "LocalProgressBar", 112);
  localLabel_ = AddPercentLabel(this, "LocalLabel", 112);

  abortButton_ = new QPushButton(QString::fromUtf8("中断"), this);
  abortButton_->setObjectName("AbortButton");
  abortButton_->setGeometry(158, 144, 75, 25);
  abortButton_->setDefault(true);
  connect(abortButton_, &QPushButton::clicked, this, [this] { abortRequire_ = true; });
  setTabOrder(abortButton_, globalProgressBar_);
  setTabOrder(globalProgressBar_, localProgressBar_);
}

int TProcessForm::GlobalProgress() const { return globalProgressBar_->value(); }
void TProcessForm::SetGlobalProgress(int value) { ShowPercent(globalLabel_, globalProgressBar_, value); }
int TProcessForm::LocalProgress() const { return localProgressBar_->value(); }
void TProcessForm::SetLocalProgress(int value) { ShowPercent(localLabel_, localProgressBar_, value); }
void TProcessForm::SetProcessingFile(const QString& text) { fileNameLabel_->setText(text); }
void TProcessForm::SetProcessSituation(const QString& text) { situationLabel_->setText(text); }

// Measuring a text loads the fonts, which a run that never shows the dialog does without.
void TProcessForm::FitTexts() {
  if (textsFitted_) return;
  textsFitted_ = true;
  const QFontMetrics metrics(font());
  auto* fileCaption = findChild<QLabel*>("Label6");
  auto* stepCaption = findChild<QLabel*>("Label7");
  for (QLabel* caption : {fileCaption, stepCaption, findChild<QLabel*>("Label1"), findChild<QLabel*>("Label2")}) {
    FitLabel(caption, metrics);
  }
  // The two lines start where the design puts them or, behind a wider caption, after it.
  const int lineLeft = std::max({LineLeft, fileCaption->geometry().right() + 6, stepCaption->geometry().right() + 6});
  for (QLabel* line : {fileNameLabel_, situationLabel_}) {
    line->setGeometry(lineLeft, line->y(), LineRight - lineLeft, 16);
    FitLabel(line, metrics);
  }
  FitPercentLabel(globalLabel_, metrics);
  FitPercentLabel(localLabel_, metrics);
}

// A request left from an earlier run never carries over.
void TProcessForm::showEvent(QShowEvent* event) {
  FitTexts();
  abortRequire_ = false;
  abortButton_->setFocus();
  QWidget::showEvent(event);
}

void TProcessForm::closeEvent(QCloseEvent* event) { event->ignore(); }

}  // namespace kestrune
