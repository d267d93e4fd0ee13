// The screen saver's window rendered offscreen: the start layout and a shown
// picture checked in the pixels of a grab, the keys, the timers' start and
// the error reports. The screen size comes from the offscreen platform's
// configuration, so CTest runs this at 1280 x 1024 and at 1920 x 1080.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QRegion>
#include <QScreen>
#include <QKeyEvent>
#include <QPixmap>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "application.h"
#include "covers.h"
#include "density.h"
#include "errorbox.h"
#include "exception.h"
#include "fakezibbledllz.h"
#include "formwidget.h"
#include "jpeg_encode.h"
#include "jpeg.h"
#include "layout.h"
#include "main.h"
#include "supply_testjpeg.h"
#include "updatethread.h"

namespace {

std::vector<std::pair<std::string, std::string>> g_boxes;

QRect Rect(const TControl* c) { return QRect(c->Left(), c->Top(), c->Width(), c->Height()); }

// Waits without running the event loop, so that no timer of the form fires.
bool WaitOutsideTheEventLoop(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool IsBlack(QRgb p) { return (p & 0xFFFFFF) == 0; }

// Brings the pointer's display count back to 0 through the program's own
// calls, whatever a test left it at.
void ResetCursorCount() {
  int count = ShowCursor(false);
  while (count < 0) count = ShowCursor(true);
  while (count > 0) count = ShowCursor(false);
}

class Screen : public testing::Test {
 protected:
  void SetUp() override {
    // The worker's gets wait for a script that never comes, so nothing
    // reaches the slot unless a test puts it there.
    fake_zibbledllz_reset();
    g_boxes.clear();
    form = std::make_unique<TfmZibbleSS>();
  }

  void TearDown() override {
    if (form->Widget()->isVisible()) form->Close();
    // Lets the worker see its stop request and end.
    fake_zibbledllz_close();
    if (form->Updater()) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return form->Updater()->Finished(); }, 5000));
    }
    // The worker object lives on, as in the program; the form goes.
    form.reset();
    ResetCursorCount();
  }

  // Shows the form and waits for the start timer to have laid it out.
  void Start() {
    form->Show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Updater() != nullptr; }, 5000));
  }

  QImage Grab() { return form->Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

  void Key(int qt_key, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, qt_key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(form->Widget(), &press);
  }

  std::unique_ptr<TfmZibbleSS> form;
};

TEST_F(Screen, StartLayoutPlacesTheFixedLinesForTheScreen) {
  Start();
  const int W = form->Width(), H = form->Height();
  ASSERT_EQ(QSize(W, H), QGuiApplication::primaryScreen()->geometry().size());

  // Text heights are the system's for Tahoma: 16 at 13 px, 29 at 24 px.
  EXPECT_EQ(form->lbMaterialCopyright->Height(), 16);
  EXPECT_EQ(form->lbPause->Height(), 29);
  EXPECT_EQ(Rect(form->lbMaterialCopyright).topLeft(), QPoint(8, 8));
  EXPECT_EQ(Rect(form->lbSSCopyright).bottomRight(), QPoint(W - 9, H - 9));
  EXPECT_EQ(Rect(form->lbLoading).topLeft(), QPoint(8, H - 8 - form->lbLoading->Height()));
  EXPECT_EQ(Rect(form->lbPause).topLeft(), QPoint((W - form->lbPause->Width()) / 2, 32));
  EXPECT_EQ(Rect(form->lbCounter).topLeft(), QPoint(W - 8 - form->lbCounter->Width(), 8));
  EXPECT_EQ(form->lbCounter->Caption(), "0");
  EXPECT_FALSE(form->lbPause->Visible());
  EXPECT_FALSE(form->lbURL->Visible());

  const QImage shot = Grab();
  ASSERT_EQ(shot.size(), QSize(W, H));
  const std::vector<const TLabel*> shown = {form->lbMaterialCopyright, form->lbSSCopyright, form->lbCounter};
  for (const TLabel* label : shown) {
    int lit = 0;
    const QRect r = Rect(label);
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) lit += !IsBlack(shot.pixel(x, y));
    EXPECT_GT(lit, 5) << label->Name() << " is not drawn in its place";
  }
  // Nothing else: the hidden labels and the empty picture leave black.
  // "Loading..." shows once the loading timer has ticked, which a loaded
  // machine may let happen before the grab.
  int stray = 0;
  const QRect loading = form->lbLoading->Visible() ? Rect(form->lbLoading) : QRect();
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      bool inside = loading.contains(x, y);
      for (const TLabel* label : shown) inside = inside || Rect(label).contains(x, y);
      stray += !inside && !IsBlack(shot.pixel(x, y));
    }
  EXPECT_EQ(stray, 0);
}

TEST_F(Screen, ShowPictureFillsItsRectangleWithTheUrlBeneath) {
  Start();
  const int W = form->Width();
  const int T = form->lbPause->Top() + form->lbPause->Height() + 8;
  const int B = form->lbSSCopyright->Top() - form->lbPause->Top() - form->lbPause->Height() - 16;

  for (const auto& size : {QSize(300, 200), QSize(64, 640)}) {
    const auto picture = LoadPicture(EncodeTestJpeg(size.width(), size.height(), 255, 0, 0));
    const std::string url = "file:///pictures/red%20" + std::to_string(size.width()) + ".jpg";
    form->ShowPicture(*picture, url);
    const TBounds b = PlacePicture(W, T, B, size.width(), size.height(), 8);
    const QRect expected(b.left, b.top, b.width, b.height);
    EXPECT_EQ(Rect(form->imZibble), expected);

    const QImage shot = Grab();
    int wrong = 0;
    for (int y = expected.top(); y <= expected.bottom(); ++y)
      for (int x = expected.left(); x <= expected.right(); ++x) {
        const QRgb p = shot.pixel(x, y);
        wrong += !(qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60);
      }
    EXPECT_EQ(wrong, 0) << "picture does not fill its rectangle";
    // The ring just outside the rectangle is black.
    const QRect ring = expected.adjusted(-1, -1, 1, 1);
    for (int x = ring.left(); x <= ring.right(); ++x) {
      EXPECT_TRUE(IsBlack(shot.pixel(x, ring.top())));
      EXPECT_TRUE(IsBlack(shot.pixel(x, ring.bottom())));
    }
    for (int y = ring.top(); y <= ring.bottom(); ++y) {
      if (ring.left() >= 0) {
        EXPECT_TRUE(IsBlack(shot.pixel(ring.left(), y)));
      }
      if (ring.right() < W) {
        EXPECT_TRUE(IsBlack(shot.pixel(ring.right(), y)));
      }
    }

    EXPECT_EQ(form->lbURL->Caption(), url);
    EXPECT_TRUE(form->lbURL->Visible());
    EXPECT_EQ(form->lbURL->Left(), (W - form->lbURL->Width()) / 2);
    EXPECT_EQ(form->lbURL->Top(), expected.bottom() + 1 + 8);
    int blue = 0;
    const QRect u = Rect(form->lbURL);
    for (int y = u.top(); y <= u.bottom(); ++y)
      for (int x = u.left(); x <= u.right(); ++x) blue += qBlue(shot.pixel(x, y)) > 128;
    EXPECT_GT(blue, 20) << "URL not drawn";
  }
  EXPECT_EQ(form->lbCounter->Caption(), "2");
  // The tall picture fills the band's height, so its URL stands on the
  // lower credit line's top.
  EXPECT_EQ(form->lbURL->Top(), form->lbSSCopyright->Top());
}

// Four quadrants of different colours: a mirrored, shifted or wrongly
// strided draw puts a colour where another belongs.

// Pixels of the picture drawn in r that do not show the quadrant their
// source pixel lies in (the blurred seams between them aside); -1 when too
// few could be checked.
int MisplacedQuadrantPixels(const QImage& shot, const QRect& r, const Bytes& bytes, int w, int h) {
  const QImage reference = QImage::fromData(bytes.data(), int(bytes.size()), "JPG");
  if (reference.isNull()) return -1;
  int checked = 0, wrong = 0;
  for (int y = 0; y < r.height(); ++y) {
    const int sy = int((2LL * y + 1) * h / (2LL * r.height()));
    for (int x = 0; x < r.width(); ++x) {
      const int sx = int((2LL * x + 1) * w / (2LL * r.width()));
      if (std::abs(sx - w / 2) < 6 || std::abs(sy - h / 2) < 6) continue;
      const QRgb want = reference.pixel(sx, sy), got = shot.pixel(r.left() + x, r.top() + y);
      ++checked;
      wrong += std::abs(qRed(want) - qRed(got)) > 40 || std::abs(qGreen(want) - qGreen(got)) > 40 ||
               std::abs(qBlue(want) - qBlue(got)) > 40;
    }
  }
  return checked > r.width() * r.height() / 2 ? wrong : -1;
}
Bytes QuadrantJpeg(int width, int height) {
  static const QRgb kColours[4] = {qRgb(230, 30, 30), qRgb(30, 200, 30), qRgb(30, 30, 230), qRgb(230, 230, 30)};
  TJpegRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.h_sampling = recipe.v_sampling = 1;
  recipe.quality = 95;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const QRgb c = kColours[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
      recipe.samples.insert(recipe.samples.end(), {std::uint8_t(qRed(c)), std::uint8_t(qGreen(c)), std::uint8_t(qBlue(c))});
    }
  return EncodeJpeg(recipe);
}

// Pixels inside r on the screen that are not the picture's pixel under their
// centre: at the picture's own size, any pixel not exactly in its place.
int Mismatches(const QImage& shot, const QRect& r, const TJPEGPixels& picture) {
  int wrong = 0;
  for (int y = 0; y < r.height(); ++y) {
    const int sy = int((2LL * y + 1) * picture.height / (2LL * r.height()));
    const auto* row = reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const char*>(picture.data) +
                                                             sy * picture.stride);
    for (int x = 0; x < r.width(); ++x)
      wrong += shot.pixel(r.left() + x, r.top() + y) != row[(2LL * x + 1) * picture.width / (2LL * r.width())];
  }
  return wrong;
}

// The picture comes through the worker, which decodes it for the drawn size
// before the UI thread takes it: the window draws that very buffer, every
// pixel in its place, and each pixel shows the quadrant its source pixel
// lies in (the blurred seams between them aside). Placed anew at another
// size once on the screen, it is sampled again from what it kept.
TEST_F(Screen, PicturePreparedByTheWorkerIsDrawnUprightAndInPlace) {
  const int w = 160, h = 96;
  const Bytes bytes = QuadrantJpeg(w, h);
  fake_zibbledllz_add_item("q.jpg", "file:///q.jpg", bytes.data(), bytes.size(), std::int32_t(bytes.size()), 0);
  // The loading timer would show the first picture as soon as it is ready,
  // which on a busy machine can come while Start() still runs the loop.
  form->tiLoading->SetEnabled(false);
  Start();
  // Taken and shown as tiUpdateTimer does it. The form's timers, which
  // would take it first, do not run while this thread waits outside the
  // event loop.
  ASSERT_TRUE(WaitOutsideTheEventLoop([&] { return !form->Updater()->Loading(); }));
  std::string url;
  const std::unique_ptr<TJPEGImage> picture = form->Updater()->TakePicture(url);
  ASSERT_TRUE(picture);
  TJPEGImage prepared;
  prepared.Assign(*picture);  // shares whatever the worker decoded
  form->ShowPicture(*picture, url);
  const QRect r = Rect(form->imZibble);
  const int m = form->Scaled(8);
  const int T = form->lbPause->Top() + form->lbPause->Height() + m;
  const int B = form->lbSSCopyright->Top() - T - m;
  const TBounds b = PlacePicture(form->Width(), T, B, w, h, m);
  ASSERT_EQ(r, QRect(b.left, b.top, b.width, b.height));

  const QImage shot = Grab();
  const int depth = form->ScreenDepth();
  const TJPEGPixels& drawn = prepared.Pixels(depth, r.width(), r.height());
  // Without a buffer decoded by the worker, each copy decodes its own.
  EXPECT_EQ(drawn.data, picture->Pixels(depth, r.width(), r.height()).data) << "not the buffer the worker prepared";
  EXPECT_EQ(Mismatches(shot, r, drawn), 0);

  EXPECT_EQ(MisplacedQuadrantPixels(shot, r, bytes, w, h), 0);

  const QRect moved(r.left() + 3, r.top() + 5, r.width() * 2 / 3, r.height() / 2);
  form->imZibble->SetLeft(moved.left());
  form->imZibble->SetTop(moved.top());
  form->imZibble->SetWidth(moved.width());
  form->imZibble->SetHeight(moved.height());
  EXPECT_EQ(Mismatches(Grab(), moved, drawn), 0) << "not sampled from the pixels drawn before";
}

// The form resized (its monitor took another mode, or the window holding
// it changed size): laid out as a fresh start at the new size would be, the
// shown picture placed anew with its pixels in their quadrants, and the
// next one prepared for the new size before the UI thread takes it.
TEST_F(Screen, ResizedFormIsLaidOutAnewAndTheNextPictureComesForTheNewSize) {
  const int w = 160, h = 96;
  const Bytes bytes = QuadrantJpeg(w, h);
  for (int i = 0; i < 2; ++i)
    fake_zibbledllz_add_item("q.jpg", "file:///q.jpg", bytes.data(), bytes.size(), std::int32_t(bytes.size()), 0);
  Start();
  // The first picture shows and the second waits in the slot.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return form->lbCounter->Caption() == "1" && fake_zibbledllz_gets() == 2 && !form->Updater()->Loading(); },
      5000));

  // Three quarters of the screen each way, in Qt's window coordinates.
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  form->Widget()->setGeometry(QRect(screen.topLeft(), screen.size() * 3 / 4));
  const int W = form->Width(), H = form->Height(), m = form->Scaled(8);
  ASSERT_EQ(QSize(W, H), screen.size() * 3 / 4 * form->Widget()->devicePixelRatioF());
  const auto size = [](const TLabel* l) { return TSize{l->Width(), l->Height()}; };
  const TStartLayout fresh = ComputeStartLayout(
      W, H,
      {size(form->lbMaterialCopyright), size(form->lbSSCopyright), size(form->lbLoading), size(form->lbPause),
       size(form->lbCounter)},
      m);
  const auto bounds = [](const TLabel* l) { return TBounds{l->Left(), l->Top(), l->Width(), l->Height()}; };
  EXPECT_EQ(bounds(form->lbMaterialCopyright), fresh.material_copyright);
  EXPECT_EQ(bounds(form->lbSSCopyright), fresh.ss_copyright);
  EXPECT_EQ(bounds(form->lbLoading), fresh.loading);
  EXPECT_EQ(bounds(form->lbPause), fresh.pause);
  EXPECT_EQ(bounds(form->lbCounter), fresh.counter);
  const TBand band = PictureBand(fresh.pause, fresh.ss_copyright, m);
  const TBounds b = PlacePicture(W, band.top, band.height, w, h, m);
  EXPECT_EQ(Rect(form->imZibble), QRect(b.left, b.top, b.width, b.height));
  EXPECT_EQ(form->lbURL->Left(), (W - form->lbURL->Width()) / 2);
  EXPECT_EQ(form->lbURL->Top(), b.top + b.height + m);
  EXPECT_EQ(MisplacedQuadrantPixels(Grab(), Rect(form->imZibble), bytes, w, h), 0) << "the shown picture";

  // The waiting picture was prepared for the old size: the worker prepares
  // it again rather than fetching another.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Updater()->Loading(); }, 5000));
  form->tiUpdateTimer();
  EXPECT_EQ(form->lbCounter->Caption(), "2");
  EXPECT_EQ(fake_zibbledllz_gets(), 2u) << "the waiting picture was dropped rather than prepared again";
  EXPECT_EQ(Rect(form->imZibble), QRect(b.left, b.top, b.width, b.height));
  EXPECT_EQ(MisplacedQuadrantPixels(Grab(), Rect(form->imZibble), bytes, w, h), 0) << "the next picture";
}

// Run on a screen 80 pixels high (gui.cmake), as a settings dialog's small
// preview: too small for a picture band. The show waits with its text lines,
// fetching and counting nothing; grown to 600, it shows a picture at once.
using SmallWindow = Screen;
TEST_F(SmallWindow, WaitsWithItsTextLinesUntilItGrows) {
  const int w = 160, h = 96;
  const Bytes bytes = QuadrantJpeg(w, h);
  fake_zibbledllz_add_item("q.jpg", "file:///q.jpg", bytes.data(), bytes.size(), std::int32_t(bytes.size()), 0);
  Start();
  ASSERT_EQ(form->Height(), 80);
  QTest::qWait(1500);
  EXPECT_EQ(fake_zibbledllz_gets() + fake_zibbledllz_waiting(), 0u) << "the library was called";
  EXPECT_EQ(form->lbCounter->Caption(), "0");
  EXPECT_FALSE(form->lbURL->Visible());
  for (const TLabel* label : {form->lbMaterialCopyright, form->lbSSCopyright, form->lbCounter})
    EXPECT_TRUE(label->Visible()) << label->Name();

  form->Widget()->setGeometry(QRect(0, 0, form->Widget()->width(), 600));
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->lbCounter->Caption() == "1"; }, 3000))
      << "no picture once the window grew";
  EXPECT_EQ(MisplacedQuadrantPixels(Grab(), Rect(form->imZibble), bytes, w, h), 0);
}

TEST_F(Screen, CounterGrowsLeftwardAndLongUrlsOverhangBothSides) {
  Start();
  const int W = form->Width();
  const auto picture = LoadPicture(EncodeTestJpeg(40, 30, 0, 255, 0));
  for (int i = 0; i < 9; ++i) form->ShowPicture(*picture, "u");
  const int narrow = form->lbCounter->Width();
  EXPECT_EQ(form->lbCounter->Caption(), "9");
  form->ShowPicture(*picture, std::string(2000, 'W'));
  EXPECT_EQ(form->lbCounter->Caption(), "10");
  EXPECT_GT(form->lbCounter->Width(), narrow);
  EXPECT_EQ(form->lbCounter->Left() + form->lbCounter->Width(), W - 8);

  const int width = form->lbURL->Width();
  ASSERT_GT(width, W);
  // div rounds toward zero: an odd overhang puts the extra pixel on the left.
  EXPECT_EQ(form->lbURL->Left(), -((width - W) / 2));
  const QImage shot = Grab();
  const int y = form->lbURL->Top() + form->lbURL->Height() / 2;
  EXPECT_GT(qBlue(shot.pixel(0, y)) + qBlue(shot.pixel(1, y)) + qBlue(shot.pixel(2, y)), 0);
}

TEST_F(Screen, NoTickReachesAHandlerBeforeTheFirstFullSizePaint) {
  // Never shown, so never painted: the 1 ms start timer must not have run.
  QTest::qWait(100);
  EXPECT_TRUE(form->tiInit->Enabled());
  EXPECT_EQ(form->Updater(), nullptr);
  EXPECT_EQ(form->lbCounter->Left(), 8);  // still at its design place
  Start();
  EXPECT_FALSE(form->tiInit->Enabled());
  EXPECT_TRUE(form->tiUpdate->Enabled());
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);
}

// One 1 ms timer whose handler counts its ticks, and fails while told to.
class TickForm : public TForm {
 public:
  TickForm() {
    LoadFromDescription("object f: TForm\n  object tiTick: TTimer\n    Interval = 1\n"
                        "    OnTimer = tiTickTimer\n  end\nend\n",
                        {Field("tiTick", tiTick)}, {{"tiTickTimer", TNotifyEvent([this] { tiTickTimer(); })}});
  }
  void tiTickTimer() {
    ++ticks;
    if (fail) throw EConvertError("tick failed");
  }
  TTimer* tiTick = nullptr;
  int ticks = 0;
  bool fail = false;
};

TEST(Ticks, ReachTheHandlerWhileTheFormShowsAndReportItsErrors) {
  g_boxes.clear();
  TickForm form;
  form.Show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.ticks >= 3; }, 5000));
  // A failing handler is reported each time, and the timer goes on.
  form.fail = true;
  const int failing_from = form.ticks;
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.ticks >= failing_from + 2; }, 5000));
  form.fail = false;
  ASSERT_GE(g_boxes.size(), 2u);
  EXPECT_EQ(g_boxes[0].second, "tick failed.");
  EXPECT_TRUE(form.tiTick->Enabled());
  // Closed, the form's handler gets no tick, though its timer is armed and
  // one may be waiting.
  form.Close();
  const int at_close = form.ticks;
  QTest::qWait(100);
  EXPECT_TRUE(form.tiTick->Enabled());
  EXPECT_EQ(form.ticks, at_close);
  g_boxes.clear();
}

// A resting timer stays armed and does not tick until woken, from any
// thread; woken, it ticks at once and goes on ticking.
TEST(Ticks, ARestingTimerTicksOnlyWhenWoken) {
  TickForm form;
  form.Show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.ticks >= 1; }, 5000));
  form.tiTick->Rest();
  const int resting_from = form.ticks;
  QTest::qWait(100);  // some hundred ticks of a 1 ms timer
  EXPECT_LE(form.ticks, resting_from + 1) << "at most the tick already waiting";
  EXPECT_TRUE(form.tiTick->Enabled());
  const int woken_from = form.ticks;
  std::thread([&] { form.tiTick->Wake(); }).join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.ticks >= woken_from + 3; }, 5000));
  form.Close();
}

TEST_F(Screen, SpacePausesOnlyAfterStartAndTabDoesNothing) {
  Key(Qt::Key_Space, " ");  // before the start timer: ignored
  EXPECT_TRUE(form->tiUpdate->Enabled());
  Start();
  for (int round = 0; round < 2; ++round) {
    Key(Qt::Key_Space, " ");
    EXPECT_FALSE(form->tiUpdate->Enabled());
    EXPECT_TRUE(form->lbPause->Visible());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "pointer hidden while paused";
    Key(Qt::Key_Space, " ");
    EXPECT_TRUE(form->tiUpdate->Enabled());
    EXPECT_FALSE(form->lbPause->Visible());
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr) << "pointer shown while running";
  }
  Key(Qt::Key_Tab);
  Key(Qt::Key_Backtab);
  EXPECT_TRUE(form->Widget()->isVisible());
  Key(Qt::Key_Escape);
  EXPECT_FALSE(form->Widget()->isVisible());
  EXPECT_TRUE(form->Updater()->Terminated());
}

TEST_F(Screen, EveryKeyButSpaceCloses) {
  for (int key : {Qt::Key_A, Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt, Qt::Key_F10, Qt::Key_Escape,
                  Qt::Key_Return, Qt::Key_Comma}) {
    SCOPED_TRACE(key);
    auto other = std::make_unique<TfmZibbleSS>();
    other->Show();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(other->Widget(), &press);
    EXPECT_FALSE(other->Widget()->isVisible());
  }
}

std::vector<QWidget*> Covers(const TForm& form) {
  return form.Covers() ? form.Covers()->Windows() : std::vector<QWidget*>{};
}

TEST_F(Screen, EveryOtherMonitorIsCoveredBlackWithoutPointer) {
  Start();
  QScreen* primary = QGuiApplication::primaryScreen();
  EXPECT_EQ(form->Widget()->geometry(), primary->geometry());
  const std::vector<QWidget*> covers = Covers(*form);
  // A monitor inside the form's needs no cover of its own.
  const QRegion form_area(form->Widget()->geometry());
  std::vector<QRect> others;
  for (QScreen* screen : QGuiApplication::screens())
    if (screen != primary && !(QRegion(screen->geometry()) - form_area).isEmpty()) others.push_back(screen->geometry());
  ASSERT_EQ(covers.size(), others.size());

  QRegion covered(form->Widget()->geometry());
  for (QWidget* cover : covers) {
    SCOPED_TRACE(cover->geometry().x());
    EXPECT_TRUE(cover->isVisible());
    EXPECT_EQ(std::count(others.begin(), others.end(), cover->geometry()), 1) << "not one monitor's size";
    EXPECT_EQ(cover->cursor().shape(), Qt::BlankCursor);
    // Where it overlaps the form's monitor the cover leaves the form alone.
    const QRegion shape = cover->mask().isEmpty() ? QRegion(cover->rect()) : cover->mask();
    EXPECT_EQ(shape.translated(cover->pos()), QRegion(cover->geometry()) - form_area);
    EXPECT_FALSE(cover->isActiveWindow()) << "a cover took the keyboard";
    const QImage shot = cover->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), cover->size());
    int lit = 0;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) lit += !IsBlack(shot.pixel(x, y));
    EXPECT_EQ(lit, 0);
    covered += cover->geometry();
  }
  for (QScreen* screen : QGuiApplication::screens())
    EXPECT_TRUE((QRegion(screen->geometry()) - covered).isEmpty()) << screen->name().toStdString();
}

TEST_F(Screen, KeysOnACoverActAsOnTheFormAndTheMouseDoesNothing) {
  Start();
  const std::vector<QWidget*> covers = Covers(*form);
  if (covers.empty()) GTEST_SKIP() << "one monitor only";
  for (QWidget* cover : covers) {
    QTest::mouseMove(cover, QPoint(10, 10));
    QTest::mouseClick(cover, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseDClick(cover, Qt::LeftButton, {}, QPoint(20, 20));
  }
  EXPECT_TRUE(form->Widget()->isVisible());
  EXPECT_TRUE(form->tiUpdate->Enabled());

  QWidget* cover = covers.back();
  const auto key = [&](int qt_key, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, qt_key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(cover, &press);
  };
  key(Qt::Key_Space, " ");
  EXPECT_TRUE(form->lbPause->Visible());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(cover->cursor().shape(), Qt::BlankCursor) << "the pointer shows over a cover while paused";
  key(Qt::Key_Tab);
  EXPECT_TRUE(form->Widget()->isVisible());
  key(Qt::Key_Space, " ");
  EXPECT_FALSE(form->lbPause->Visible());
  key(Qt::Key_Escape);
  EXPECT_FALSE(form->Widget()->isVisible());
  EXPECT_TRUE(Covers(*form).empty()) << "a cover outlives the form";
}

// The density the run's screen is set up for by gui.cmake: the logical DPI
// over 96, or the user's QT_SCALE_FACTOR.
double ConfiguredDensity() {
  const char* value = std::getenv("GUI_DENSITY");
  return value ? std::atof(value) : 1.0;
}

// The device pixels per unit of Qt's window coordinates of the run's screen
// (gui.cmake's GUI_DPR): 2 stands for a Wayland output of scale 2.
double ConfiguredPixelRatio() {
  const char* value = std::getenv("GUI_DPR");
  return value ? std::atof(value) : 1.0;
}

// Share of the aligned 2 x 2 blocks of r that are of one colour: near 1 when
// the picture was drawn at half resolution and doubled.
double UniformBlockShare(const QImage& shot, const QRect& r) {
  int blocks = 0, uniform = 0;
  for (int y = r.top(); y + 1 <= r.bottom(); y += 2)
    for (int x = r.left(); x + 1 <= r.right(); x += 2) {
      const QRgb p = shot.pixel(x, y);
      ++blocks;
      uniform += shot.pixel(x + 1, y) == p && shot.pixel(x, y + 1) == p && shot.pixel(x + 1, y + 1) == p;
    }
  return blocks ? static_cast<double>(uniform) / blocks : 1.0;
}

TEST_F(Screen, DensityScalesFontsAndMarginsWhilePicturesStayOneToOne) {
  const double r = ConfiguredDensity();
  Start();
  const int W = form->Width(), H = form->Height();
  // The window's pixel ratio is the screen's own (a Wayland output's
  // scale); Qt's scaling of its own would raise it.
  const double ratio = ConfiguredPixelRatio();
  EXPECT_EQ(form->Widget()->devicePixelRatioF(), ratio) << "Qt scales the window itself";
  ASSERT_EQ(QSize(W, H), QGuiApplication::primaryScreen()->geometry().size() * ratio);

  // Fonts scale with the density; so do the 8-pixel margins.
  const int m = static_cast<int>(std::lround(8 * r));
  EXPECT_NEAR(form->lbMaterialCopyright->Height(), 16 * r, 1.0);
  EXPECT_NEAR(form->lbPause->Height(), 29 * r, 1.0);
  EXPECT_EQ(Rect(form->lbMaterialCopyright).topLeft(), QPoint(m, m));
  EXPECT_EQ(Rect(form->lbSSCopyright).bottomRight(), QPoint(W - m - 1, H - m - 1));
  EXPECT_EQ(Rect(form->lbCounter).right(), W - m - 1);
  EXPECT_EQ(form->lbPause->Top(), m + form->lbMaterialCopyright->Height() + m);

  // A picture exactly the band's height is drawn 1:1, every decoded pixel
  // on its own screen pixel.
  const int T = form->lbPause->Top() + form->lbPause->Height() + m;
  const int B = form->lbSSCopyright->Top() - T - m;
  TJpegRecipe recipe;
  recipe.width = 301;
  recipe.height = B;
  recipe.h_sampling = recipe.v_sampling = 1;
  const Bytes bytes = EncodeJpeg(recipe);
  const auto picture = LoadPicture(bytes);
  form->ShowPicture(*picture, "file:///noise.jpg");
  const QRect drawn = Rect(form->imZibble);
  ASSERT_EQ(drawn, QRect((W - 301) / 2, T, 301, B));
  EXPECT_EQ(form->lbURL->Top(), drawn.bottom() + 1 + m);

  const auto reference = LoadPicture(bytes);
  const TJPEGPixels& pixels = reference->Pixels(24);
  const QImage shot = Grab();
  int wrong = 0;
  for (int y = 0; y < B; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const char*>(pixels.data) +
                                                             y * pixels.stride);
    for (int x = 0; x < 301; ++x) wrong += (shot.pixel(drawn.left() + x, T + y) & 0xFFFFFF) != (row[x] & 0xFFFFFF);
  }
  EXPECT_EQ(wrong, 0) << "picture not drawn 1:1";
  const double share = UniformBlockShare(shot, drawn);
  RecordProperty("uniform_2x2_blocks", std::to_string(share));
  EXPECT_LT(share, 0.2);
}

// The mouse is looked at in device pixels too: the pointing hand shows
// over the URL where it is drawn, and nowhere else.
TEST_F(Screen, UrlTakesThePointingHandWhereItIsDrawn) {
  Start();
  const auto picture = LoadPicture(EncodeTestJpeg(300, 200, 255, 0, 0));
  form->ShowPicture(*picture, "file:///pictures/a%20rather%20long%20name%20for%20a%20picture.jpg");
  const QRect url = Rect(form->lbURL);
  const double ratio = form->Widget()->devicePixelRatioF();
  const auto window = [&](int x, int y) { return QPoint(int(x / ratio), int(y / ratio)); };
  QTest::mouseMove(form->Widget(), window(url.center().x(), url.center().y()));
  EXPECT_EQ(form->Widget()->cursor().shape(), Qt::PointingHandCursor) << "no hand over the URL";
  // Where the URL would be if window coordinates were taken for device
  // pixels: to its left and above it at a ratio of 2.
  QTest::mouseMove(form->Widget(), window(url.left() - 20, url.center().y()));
  EXPECT_NE(form->Widget()->cursor().shape(), Qt::PointingHandCursor) << "a hand beside the URL";
}

// Qt's own scaling is off only for this program: a browser opened from it
// gets the user's settings back.
TEST(Density, ProgramsStartedLaterGetTheUsersSettings) {
  EXPECT_EQ(qgetenv("QT_SCALE_FACTOR"), qgetenv("GUI_QT_SCALE_FACTOR"));
  EXPECT_EQ(qgetenv("QT_SCREEN_SCALE_FACTORS"), qgetenv("GUI_QT_SCREEN_SCALE_FACTORS"));
  EXPECT_FALSE(qEnvironmentVariableIsSet("QT_ENABLE_HIGHDPI_SCALING"));
}

// QT_SCREEN_SCALE_FACTORS as Qt 6 reads it, for the screens S (first in
// Qt's list) and T (second).
TEST(Density, ScreenScaleFactorsAreReadAsQtReadsThem) {
  struct Case {
    const char* spec;
    double s, t;  // 0: the variable leaves the screen alone
  };
  const Case cases[] = {
      {"", 0, 0},
      {"2", 2, 0},
      {"2;1.5", 2, 1.5},
      {"1.5;", 1.5, 0},
      {"T=2", 0, 2},
      {"S=2;T=3", 2, 3},
      {"S=1.25", 1.25, 0},
      // Later entries win; a name Qt does not know names no screen.
      {"S=2;S=3", 3, 0},
      {"X=2", 0, 0},
      // Entries that are no positive number take no place in the list.
      {"x;2", 2, 0},
      {"0;-1;2;3", 2, 3},
      {"S=abc;T=2", 0, 2},
      // A named entry takes a place too.
      {"T=2;3", 0, 3},
      // Qt never scales a screen down.
      {"0.5", 1, 0},
      // The name runs to the last "=".
      {"a=b=2", 0, 0},
  };
  for (const Case& c : cases) {
    const std::vector<TScreenFactor> factors = ParseScreenScaleFactors(QString::fromLatin1(c.spec));
    EXPECT_EQ(ScreenScaleFactor(factors, 0, "S"), c.s) << c.spec;
    EXPECT_EQ(ScreenScaleFactor(factors, 1, "T"), c.t) << c.spec;
  }
}

TEST(VirtualKeys, MapAsTheSystemNamesThem) {
  const std::pair<int, int> cases[] = {{Qt::Key_Space, 32}, {Qt::Key_Tab, 9},     {Qt::Key_Shift, 16},
                                       {Qt::Key_Control, 17}, {Qt::Key_Alt, 18}, {Qt::Key_Escape, 27},
                                       {Qt::Key_F10, 121},    {Qt::Key_A, 65},    {Qt::Key_Z, 90},
                                       {Qt::Key_0, 48},       {Qt::Key_Left, 37}, {Qt::Key_Comma, 0xFF}};
  for (const auto& [qt, vk] : cases) EXPECT_EQ(VirtualKeyOf(qt), vk) << qt;
}

TEST_F(Screen, PictureThatFailsToDecodeIsReportedOnce) {
  Start();
  const auto picture = LoadPicture(BrokenProgressiveJpeg());
  form->ShowPicture(*picture, "u");
  for (int i = 0; i < 3; ++i) {
    form->Widget()->repaint();
    QTest::qWait(20);
  }
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].first, "gui_test");
  EXPECT_EQ(g_boxes[0].second.rfind("JPEG error #", 0), 0u) << g_boxes[0].second;
  EXPECT_EQ(g_boxes[0].second.back(), '.');
  EXPECT_TRUE(form->tiUpdate->Enabled());
}

TEST_F(Screen, SlideshowTimerComesBackAfterAnErrorWhileShowing) {
  // One picture for the first-picture shortcut, one left waiting in the slot.
  const Bytes bytes = EncodeTestJpeg(40, 30, 0, 0, 255);
  for (const char* url : {"file:///one.jpg", "file:///two.jpg"})
    fake_zibbledllz_add_item("p.jpg", url, bytes.data(), bytes.size(), std::int32_t(bytes.size()), 0);
  Start();
  // The shortcut is spent without a picture when its tick comes before the
  // worker has begun; the first picture is then shown here.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return form->lbCounter->Caption() == "1" || (fake_zibbledllz_gets() >= 1 && !form->Updater()->Loading());
      },
      5000));
  if (form->lbCounter->Caption() == "0") form->tiUpdateTimer();
  ASSERT_EQ(form->lbCounter->Caption(), "1");
  ASSERT_TRUE(QTest::qWaitFor([&] { return fake_zibbledllz_gets() >= 2 && !form->Updater()->Loading(); }, 5000));

  form->lbCounter->SetCaption("x");
  try {
    form->tiUpdateTimer();
    ADD_FAILURE() << "a counter that is no number must fail the step";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'x' is not a valid integer value");
  }
  EXPECT_TRUE(form->tiUpdate->Enabled());
  EXPECT_EQ(form->lbURL->Caption(), "file:///two.jpg");

  // A paused slideshow stays paused through the same error.
  form->tiUpdate->SetEnabled(false);
  form->tiUpdateTimer();
  EXPECT_FALSE(form->tiUpdate->Enabled());
}

TEST_F(Screen, AmpersandsUnderlineAndAreMeasuredAsDrawn) {
  Start();
  const auto width = [&](const std::string& caption) {
    form->lbURL->SetCaption(caption);
    return form->lbURL->Width();
  };
  EXPECT_EQ(width("a&bc"), width("abc"));
  // "&&" draws one "&", which takes room of its own.
  const int ampersand = width("x&&") - width("x");
  EXPECT_GT(ampersand, 0);
  EXPECT_NEAR(width("a&&bc"), width("abc") + ampersand, 1);  // advances round separately
  EXPECT_EQ(form->lbURL->Caption(), "a&&bc");  // the text keeps its ampersands
  EXPECT_GT(width(""), 0);                     // measured as one blank
  EXPECT_EQ(form->lbURL->Height(), 13);
}

class BadForm : public TForm {
 public:
  BadForm() { LoadFromDescription("object f: TForm\n  object b: TButton\n  end\nend\n", {}, {}); }
};

TEST(StartupError, IsReportedAsApplicationErrorWithExitCode1) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetErrorBoxHook([](const std::string& title, const std::string& text) {
          std::fprintf(stderr, "[%s] %s\n", title.c_str(), text.c_str());
        });
        std::unique_ptr<BadForm> form;
        Application->CreateForm(form);
      },
      testing::ExitedWithCode(1),
      R"(\[Application Error\] Exception EClassNotFound in module gui_test at [0-9A-F]+\.
Class TButton not found\.)");
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  TApplication app(argc, argv);
  SetErrorBoxHook([](const std::string& title, const std::string& text) { g_boxes.emplace_back(title, text); });
  return RUN_ALL_TESTS();
}
