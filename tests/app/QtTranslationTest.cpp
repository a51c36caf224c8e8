/*
 * Checks that InstallQtTranslation puts Qt's own Japanese catalogue into the running application,
 * so that stock button captions come out translated. The test skips where qtbase_ja.qm is missing
 * from Qt's translations folder.
 */
#include "app/QtTranslation.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QPushButton>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(QtTranslationTest, QtsOwnButtonsSpeakJapaneseWhereTheTranslationIsInstalled) {
  const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!QFileInfo::exists(dir + "/qtbase_ja.qm")) GTEST_SKIP() << "Qt's Japanese translation is not installed";
  ASSERT_TRUE(InstallQtTranslation(*qApp));
  QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), "キャンセル");
  // A second context, apart from the button box, shows that strings from other Qt classes are
  // translated as well.
  EXPECT_NE(QCoreApplication::translate("QFileDialog", "Look in:"), "Look in:");
}

}  // namespace
}  // namespace kestrune
