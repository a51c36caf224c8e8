#include "app/ProcessForm.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

#include "app/TextMetrics.h"

namespace kestrune {
namespace {

constexpr int DesignRowHeight = 16;

// Placed as designed; the texts are measured only when the dialog is first shown.
QLabel* AddLabel(QWidget* parent, const char* name, const char* text, int left, int top, int width) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setObjectName(name);
  label->setGeometry(left, top, width, DesignRowHeight);
  return label;
}

// The designed widths and line height are the least a label takes; a wider text grows it,
// and every label takes the row height.
void FitLabel(QLabel* label, int rowHeight) {
  label->resize(std::max(label->width(), TextSize(label->font(), label->text()).width()), rowHeight);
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
void FitPercentLabel(QLabel* label, int rowHeight) {
  const int width = std::max(label->width(), TextSize(label->font(), "100%").width());
  label->setGeometry(PercentRight - width, label->y(), width, rowHeight);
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
// The rows take the height of the captions' Japanese and of Latin descenders, so that a
// file name in either script keeps the bottom of its letters.
void TProcessForm::FitTexts() {
  if (textsFitted_) return;
  textsFitted_ = true;
  auto* fileCaption = findChild<QLabel*>("Label6");
  auto* stepCaption = findChild<QLabel*>("Label7");
  const QList<QLabel*> captions = {fileCaption, stepCaption, findChild<QLabel*>("Label1"), findChild<QLabel*>("Label2")};
  QString probe = "gjpqy_";
  for (const QLabel* caption : captions) probe += caption->text();
  const int rowHeight = std::max(DesignRowHeight, TextSize(font(), probe).height());
  for (QLabel* caption : captions) FitLabel(caption, rowHeight);
  // The two lines start where the design puts them or, behind a wider caption, after it.
  const int lineLeft = std::max({LineLeft, fileCaption->geometry().right() + 6, stepCaption->geometry().right() + 6});
  for (QLabel* line : {fileNameLabel_, situationLabel_}) line->setGeometry(lineLeft, line->y(), LineRight - lineLeft, rowHeight);
  FitPercentLabel(globalLabel_, rowHeight);
  FitPercentLabel(localLabel_, rowHeight);
}

// A request left from an earlier run never carries over.
void TProcessForm::showEvent(QShowEvent* event) {
  FitTexts();
  abortRequire_ = false;
  abortButton_->setFocus();
  QWidget::showEvent(event);
}

void TProcessForm::closeEvent(QCloseEvent* event) { event->ignore(); }

// Escape is the abort button, as in any dialog with a cancel button.
void TProcessForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier)
    abortButton_->click();
  else
    QWidget::keyPressEvent(event);
}

}  // namespace kestrune
