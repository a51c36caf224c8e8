/*
 * Checks the main form through the IBatchHost interface that a batch run drives. The tests cover
 * progress and status texts reaching the progress dialog, the dialog's showing, centring and
 * hiding, window enabling and stay-on-top changes, and the size edit texts. They also cover
 * taskbar progress sent over D-Bus, path shortening for the dialog's lines, and clipboard output.
 * Two plain tests cover the helpers behind these: MinimizeName, and the conversions between
 * TBitmap and QImage.
 */
#include <QApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTest>
#include <QVariantMap>
#include <QClipboard>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWindow>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/BitmapConversion.h"
#include "app/PathShortening.h"
#include "imaging/ImageTypes.h"

namespace kestrune {
namespace {

class MainFormHostTest : public testing::Test, public TAppFixture {
 protected:
  // Views the form only through IBatchHost, so each test makes the same calls a batch run makes.
  IBatchHost& Host() { return *form; }
};

TEST_F(MainFormHostTest, ProgressFieldsReachTheDialog) {
  // Values are written through the host and read back from the dialog, so the form must forward
  // each field; local progress is also read back through the host.
  Host().SetGlobalProgress(37);
  Host().SetLocalProgress(80);
  Host().SetProcessingFile("/tmp/a.jpg");
  Host().SetProcessSituation("出力中");
  EXPECT_EQ(processForm.GlobalProgress(), 37);
  EXPECT_EQ(Host().LocalProgress(), 80);
  EXPECT_EQ(processForm.findChild<QLabel*>("FileNameLabel")->text(), "/tmp/a.jpg");
  EXPECT_EQ(processForm.findChild<QLabel*>("SituationLabel")->text(), "出力中");
}

TEST_F(MainFormHostTest, ShownDialogClearsTheAbortFlagAndCentresOnTheWindow) {
  form->show();
  // The form is moved before centring, so the dialog's position has to follow the window and not a
  // default place.
  form->move(100, 80);
  // A request left set by an earlier run must be cleared when the dialog is shown.
  processForm.SetAbortRequire(true);
  Host().CenterProgressDialog();
  Host().ShowProgressDialog();
  EXPECT_FALSE(Host().AbortRequire());
  // The keyboard reaches the abort button, not the main window that the run disables.
  EXPECT_TRUE(QTest::qWaitForWindowActive(&processForm));
  EXPECT_TRUE(processForm.AbortButton()->hasFocus());
  // Centred as the frames stood while the dialog was hidden; showing it may add its frame.
  const QPoint offset = processForm.frameGeometry().center() - form->frameGeometry().center();
  EXPECT_LE(offset.manhattanLength(), 6) << offset.x() << "," << offset.y();
  Host().HideProgressDialog();
  EXPECT_FALSE(processForm.isVisible());
}

// The dialog belongs to the main window, so the window manager keeps it above that window,
// run after run (each switches stay-on-top off and on again).
TEST_F(MainFormHostTest, DialogIsOwnedByTheMainWindowAndOffersNoMinimiseOrMaximise) {
  form->show();
  // Two runs: the second shows the dialog after stay-on-top has been switched off and on once
  // more, and the ownership must survive that.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Host().SetStayOnTopStyle(false);
    Host().ShowProgressDialog();
    ASSERT_NE(processForm.windowHandle(), nullptr);
    // transientParent ties the dialog's native window to the main window's. The dialog type must
    // also offer no minimise or maximise button.
    EXPECT_EQ(processForm.windowHandle()->transientParent(), form->windowHandle());
    EXPECT_EQ(processForm.windowType(), Qt::Dialog);
    EXPECT_FALSE(processForm.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    Host().SetStayOnTopStyle(true);
    Host().HideProgressDialog();
  }
  EXPECT_FALSE(processForm.isVisible());
}

// Stay-on-top changes on the window as it stands: a new native window would come up before
// the window manager gives its frame, and move the window by it.
TEST_F(MainFormHostTest, WindowStateCommands) {
  form->show();
  const WId window = form->winId();
  // Disabling the main window leaves the dialog enabled, because the dialog is a top-level window
  // of its own.
  Host().SetMainWindowEnabled(false);
  EXPECT_FALSE(form->isEnabled());
  EXPECT_TRUE(processForm.isEnabled());
  Host().SetMainWindowEnabled(true);
  // Switching the style off clears the flag both on the widget and on its native window, but
  // leaves the StayOnTop setting at true. The window stays visible and keeps its native id.
  Host().SetStayOnTopStyle(false);
  EXPECT_FALSE(form->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(form->windowHandle()->flags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(Settings().StayOnTop());
  EXPECT_TRUE(form->isVisible());
  Host().SetStayOnTopStyle(true);
  EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(form->windowHandle()->flags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(form->winId(), window);
}

TEST_F(MainFormHostTest, SizeFieldTextsAsTheyStand) {
  form->Design().WidthEdit->setText("25*2");
  // The host returns the edit texts as typed, not evaluated: the width reads "25*2" while the
  // bound height already holds 50.
  EXPECT_EQ(Host().WidthEditText(), "25*2");
  EXPECT_EQ(Host().HeightEditText(), "50");
}

// Records the launcher-entry signals that reach a private session bus.
class TLauncherListener : public QObject {
  Q_OBJECT
 public:
  // Each update received, stored as its progress and progress-visible values; a missing key reads
  // as 0.0 or false through QVariant.
  std::vector<std::pair<double, bool>> Updates;
 public slots:
  void Update(const QString& entry, const QVariantMap& properties) {
    EXPECT_EQ(entry, "application://kestrune.desktop");
    Updates.emplace_back(properties.value("progress").toDouble(), properties.value("progress-visible").toBool());
  }
};

TEST_F(MainFormHostTest, TaskbarProgressReachesTheLauncherEntryOnce) {
  QProcess bus;
  // Runs a private session bus that prints its address on stdout; the first line read is that
  // address.
  bus.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
  ASSERT_TRUE(bus.waitForReadyRead(10000)) << "dbus-daemon did not start";
  const QString address = QString::fromUtf8(bus.readLine()).trimmed();
  // From this line on, session-bus connections made here go to the private daemon instead of the
  // desktop's.
  qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
  // A separate named connection does the listening. An empty service string accepts the signal
  // from any sender on this path and interface.
  QDBusConnection listening = QDBusConnection::connectToBus(address, "listener");
  TLauncherListener listener;
  ASSERT_TRUE(listening.connect(QString(), "/com/canonical/unity/launcherentry/kestrune",
                                "com.canonical.Unity.LauncherEntry", "Update", &listener,
                                SLOT(Update(QString, QVariantMap))));

  Host().TaskbarProgressSet(10);  // before Begin: nothing goes out
  Host().TaskbarProgressBegin();
  Host().TaskbarProgressSet(50);
  Host().TaskbarProgressEnd();
  Host().TaskbarProgressEnd();  // already ended: nothing goes out
  QDeadlineTimer deadline(10000);
  while (listener.Updates.size() < 3 && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  QTest::qWait(200);  // a fourth signal, had one been sent, would have come by now

  // Begin sends 0 with the bar shown, Set(50) sends 0.5, and the first End sends 0 with the bar
  // hidden.
  const std::vector<std::pair<double, bool>> expected = {{0.0, true}, {0.5, true}, {0.0, false}};
  EXPECT_EQ(listener.Updates, expected);
  // Drops the named connection before the daemon is killed and reaped.
  QDBusConnection::disconnectFromBus("listener");
  bus.kill();
  bus.waitForFinished(5000);
}

TEST_F(MainFormHostTest, ShortenedPathsFitTheirLines) {
  const std::string path = "/home/somebody/pictures/holidays/2026/a very long folder name indeed/photo.jpg";
  // Hidden, as in a run started minimised, the dialog draws no text and takes paths whole.
  EXPECT_EQ(Host().ShortenProcessingFile(path), path);
  EXPECT_EQ(Host().ShortenOutputName(path), path);
  Host().ShowProgressDialog();
  const QFontMetrics metrics(processForm.findChild<QLabel*>("FileNameLabel")->font());
  const QString shortened = QString::fromStdString(Host().ShortenProcessingFile(path));
  // Once the dialog is shown, the processing-file text must fit the dialog width less 140 pixels
  // and still end with the file name. A short path comes back unchanged.
  EXPECT_LE(metrics.horizontalAdvance(shortened), processForm.width() - 120 - 20);
  EXPECT_TRUE(shortened.endsWith("/photo.jpg")) << shortened.toStdString();
  EXPECT_EQ(Host().ShortenProcessingFile("/a/b.jpg"), "/a/b.jpg");
  const QString output = QString::fromStdString(Host().ShortenOutputName(path));
  // The output name must also leave room for the situation text, which wraps the name in quotes.
  EXPECT_LE(metrics.horizontalAdvance(output), processForm.width() - 120 - 20 - metrics.horizontalAdvance("出力中 \"\""));
}

TEST(PathShorteningTest, InnerFoldersGiveWayFromTheFront) {
  const QFontMetrics metrics(QApplication::font());
  const QString path = "/home/user/photos/a.jpg";
  // A wide enough limit returns the path whole. At exactly the width of "/.../photos/a.jpg", the
  // two leading folders give way to the ellipsis and the last folder stays. Even a 20-pixel limit
  // gives a result that fits.
  EXPECT_EQ(MinimizeName(path, metrics, 10000), path);
  const int width = metrics.horizontalAdvance("/.../photos/a.jpg");
  EXPECT_EQ(MinimizeName(path, metrics, width), "/.../photos/a.jpg");
  EXPECT_LE(metrics.horizontalAdvance(MinimizeName(path, metrics, 20)), 20);
}

TEST(BitmapConversionTest, EveryPixelFormatShowsItsColours) {
  TBitmap direct(3, 2, pf24bit);
  // pf24bit rows hold blue, green, red: the triple {10, 20, 30} reads back as red 30, green 20,
  // blue 10.
  RGBRow(direct, 1)[2] = {10, 20, 30};
  EXPECT_EQ(ToQImage(direct).pixel(2, 1), qRgb(30, 20, 10));
  direct.SetPixelFormat(pf32bit);
  // In 32-bit form the same pixel comes back fully opaque.
  EXPECT_EQ(ToQImage(direct).pixel(2, 1), qRgba(30, 20, 10, 255));
  TBitmap indexed(3, 1, pf4bit);
  // Palette entries use the same blue-first order, so {255, 0, 0, 0} is pure blue.
  indexed.SetPalette({{0, 0, 0, 0}, {255, 0, 0, 0}});
  indexed.ScanLine(0)[0] = 0x01;  // pixel 0: index 0, pixel 1: index 1
  const QImage fromIndexed = ToQImage(indexed);
  EXPECT_EQ(fromIndexed.pixel(0, 0), qRgb(0, 0, 0));
  EXPECT_EQ(fromIndexed.pixel(1, 0), qRgb(0, 0, 255));
  QImage image(2, 2, QImage::Format_ARGB32);
  image.fill(qRgba(1, 2, 3, 4));
  // An ARGB32 image comes back as pf24bit with its alpha dropped and its channels stored blue
  // first.
  const TBitmap back = FromQImage(image);
  EXPECT_EQ(back.PixelFormat(), pf24bit);
  EXPECT_EQ(RGBRow(back, 1)[1], (TRGBTriple{3, 2, 1}));
}

TEST_F(MainFormHostTest, ClipboardOutputCarriesThePicture) {
  TBitmap bitmap(4, 3, pf24bit);
  // The blue-first triple {0, 0, 255} must arrive on the clipboard as a red pixel, in an image
  // that keeps the 4x3 size.
  RGBRow(bitmap, 0)[0] = {0, 0, 255};
  Host().CopyToClipboard(bitmap);
  const QImage image = QApplication::clipboard()->image();
  ASSERT_EQ(image.size(), QSize(4, 3));
  EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));
}

}  // namespace
}  // namespace kestrune

#include "MainFormHostTest.moc"
