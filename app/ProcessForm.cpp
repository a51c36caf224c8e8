#include "app/ProcessForm.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

namespace kestrune {
namespace {

// The designed widths and the line height are those of the other system's font; a wider
// text or a taller line (descenders of the file and step lines) of ours grows the label.
QLabel* AddLabel(QWidget* parent, const char* name, const char* text, int left, int top, int width) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setObjectName(name);
  const QFontMetrics metrics(parent->font());
  label->setGeometry(left, top, std::max(width, metrics.horizontalAdvance(label->text())),
                     std::max(16, metrics.height()));
  return label;
}

// Right-aligned at the design's right edge and wide enough for the widest value.
QLabel* AddPercentLabel(QWidget* parent, const char* name, int top) {
  constexpr int right = 366;
  const int width = std::max(35, QFontMetrics(parent->font()).horizontalAdvance("100%"));
  QLabel* label = AddLabel(parent, name, "0%", right - width, top, width);
  label->setAlignment(Qt::AlignRight | Qt::AlignTop);
  return label;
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

  const QLabel* fileCaption = AddLabel(this, "Label6", "処理中のファイル", 16, 16, 99);
  const QLabel* stepCaption = AddLabel(this, "Label7", "処理内容", 16, 48, 60);
  // The two lines start where the design puts them or, behind a wider caption, after it.
  constexpr int lineRight = 370;
  const int lineLeft = std::max({120, fileCaption->geometry().right() + 6, stepCaption->geometry().right() + 6});
  fileNameLabel_ = AddLabel(this, "FileNameLabel", "", lineLeft, 16, lineRight - lineLeft);
  situationLabel_ = AddLabel(this, "SituationLabel", "", lineLeft, 48, lineRight - lineLeft);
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

// A request left from an earlier run never carries over.
void TProcessForm::showEvent(QShowEvent* event) {
  abortRequire_ = false;
  abortButton_->setFocus();
  QWidget::showEvent(event);
}

void TProcessForm::closeEvent(QCloseEvent* event) { event->ignore(); }

}  // namespace kestrune
