// The video area over the real libvlc on a real X display: picture, events, pointer and a missing
// engine.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FrameProbe.h"
#include "PlayerProcess.h"
#include "video/VideoArea.h"
#include "video/VideoFrame.h"
#include "video/VlcEngine.h"

namespace kt {
namespace {

using test::Describe;
using test::IsMagenta;

constexpr int kTimeoutMs = 20000;

// What the area reported, and whether every engine event came on the UI thread.
struct Recorder {
  int playing = 0;
  int endReached = 0;
  int timeChanged = 0;
  bool offUiThread = false;
  QPoint lastMove{-1, -1};
  QPoint lastDown{-1, -1};
  QPoint lastUp{-1, -1};
  Qt::MouseButton downButton = Qt::NoButton;
  int downs = 0;
  int ups = 0;
  int dblClicks = 0;

  void Watch(VideoArea* area) {
    auto count = [this](int& counter) {
      return [this, &counter] {
        if (QThread::currentThread() != qApp->thread()) offUiThread = true;
        ++counter;
      };
    };
    QObject::connect(area, &VideoArea::Playing, count(playing));
    QObject::connect(area, &VideoArea::EndReached, count(endReached));
    QObject::connect(area, &VideoArea::TimeChanged, count(timeChanged));
    QObject::connect(area, &VideoArea::PointerMoved,
                     [this](Qt::MouseButtons, Qt::KeyboardModifiers, int x, int y) {
                       lastMove = {x, y};
                     });
    QObject::connect(area, &VideoArea::PointerPressed,
                     [this](Qt::MouseButton button, Qt::KeyboardModifiers, int x, int y) {
                       lastDown = {x, y};
                       downButton = button;
                       ++downs;
                     });
    QObject::connect(area, &VideoArea::PointerReleased,
                     [this](Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
                       lastUp = {x, y};
                       ++ups;
                     });
    QObject::connect(area, &VideoArea::DoubleClicked, [this] { ++dblClicks; });
  }
};

// A 400x300 top-level window filled by a video area over libvlc.
struct Stage {
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  VideoArea* area = new VideoArea(VlcEngineFactory(), window.get());
  Recorder events;

  Stage() {
    QPalette black = window->palette();
    black.setColor(QPalette::Window, Qt::black);
    window->setPalette(black);
    window->setAutoFillBackground(true);
    window->resize(400, 300);
    area->setGeometry(0, 0, 400, 300);
    events.Watch(area);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }

  MediaEngine& Engine() { return area->Engine(); }

  // The area over the whole screen, where the screen probe looks for a marker clip's number.
  bool FillScreen() {
    window->showFullScreen();
    const bool filled = QTest::qWaitFor(
        [&] { return window->width() == window->screen()->geometry().width(); }, kTimeoutMs);
    area->setGeometry(window->rect());
    return filled;
  }

  // Mean colour of a 20x20 square of the screen around the area's centre.
  QColor Centre() const {
    const QPoint c = area->mapToGlobal(area->rect().center());
    const QImage shot = area->screen()
                            ->grabWindow(0, c.x() - 10, c.y() - 10, 20, 20)
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    long r = 0, g = 0, b = 0;
    for (int y = 0; y < shot.height(); ++y) {
      for (int x = 0; x < shot.width(); ++x) {
        const QColor p = shot.pixelColor(x, y);
        r += p.red();
        g += p.green();
        b += p.blue();
      }
    }
    const long n = std::max<long>(1, static_cast<long>(shot.width()) * shot.height());
    return QColor(int(r / n), int(g / n), int(b / n));
  }
};

bool IsGreen(const QColor& c) {
  return c.green() > 130 && c.red() < 80 && c.blue() < 80;
}
bool IsBlack(const QColor& c) {
  return c.red() < 40 && c.green() < 40 && c.blue() < 40;
}

class EngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media_ = new QTemporaryDir;
    const QString green = "color=c=0x00C000:s=320x240";
    Make("clip.mp4",
         {"-f", "lavfi", "-i", green + ":d=2", "-pix_fmt", "yuv420p", "-c:v", "libx264"});
    Make("long.mp4",
         {"-f", "lavfi", "-i", green + ":d=30", "-pix_fmt", "yuv420p", "-c:v", "libx264"});
    Make("still.jpg", {"-f", "lavfi", "-i", green, "-frames:v", "1"});
    // Colour bars that stand still: every frame is the same picture.
    Make("bars.mp4", {"-f", "lavfi", "-i", "smptebars=s=320x240:d=2", "-pix_fmt", "yuv420p", "-c:v",
                      "libx264"});
  }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }

  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != "xcb") {
      GTEST_SKIP() << "needs an X display (DISPLAY set, Qt on xcb); run through scripts/with-x.sh";
    }
    ASSERT_TRUE(made_) << "could not make the test media with ffmpeg";
  }

  static QString Media(const QString& name) { return media_->filePath(name); }

 private:
  static void Make(const QString& name, QStringList args) {
    args.prepend("-y");
    args.prepend("error");
    args.prepend("-loglevel");
    args << media_->filePath(name);
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", args);
    const bool ok = ffmpeg.waitForFinished(120000) && ffmpeg.exitStatus() == QProcess::NormalExit &&
                    ffmpeg.exitCode() == 0;
    if (!ok) {
      ADD_FAILURE() << "ffmpeg " << args.join(' ').toStdString() << ": "
                    << ffmpeg.readAllStandardError().toStdString();
      made_ = false;
    }
  }

  static inline QTemporaryDir* media_ = nullptr;
  static inline bool made_ = true;
};

// One picture of a clip as libvlc decodes it, at the clip's own size, through libvlc's adjust
// filter when the controls are enabled.
std::shared_ptr<VideoFrame> DecodeWithLibVlc(const QString& path, const PictureAdjust& adjust) {
  struct Capture {
    std::shared_ptr<VideoFrame> buffer;
    std::shared_ptr<VideoFrame> copy;
    std::atomic<int> shown{0};
  } capture;
  const char* args[] = {"--ignore-config", "--quiet", "--no-audio"};
  libvlc_instance_t* instance = libvlc_new(3, args);
  libvlc_media_t* media = libvlc_media_new_path(instance, path.toUtf8().constData());
  libvlc_media_player_t* player = libvlc_media_player_new_from_media(media);
  libvlc_video_set_format_callbacks(
      player,
      [](void** opaque, char* chroma, unsigned* w, unsigned* h, unsigned* pitches,
         unsigned* lines) -> unsigned {
        auto* c = static_cast<Capture*>(*opaque);
        std::memcpy(chroma, "I420", 4);
        // The clip's visible size: libvlc reports the decoder's padded one.
        *w = 320;
        *h = 240;
        c->buffer = std::make_shared<VideoFrame>(320, 240, YuvMatrix::Bt601, false);
        for (int i = 0; i < 3; ++i) {
          pitches[i] = static_cast<unsigned>(c->buffer->Pitch(i));
          lines[i] = static_cast<unsigned>(c->buffer->Lines(i));
        }
        return 1;
      },
      nullptr);
  libvlc_video_set_callbacks(
      player,
      [](void* opaque, void** planes) -> void* {
        auto* c = static_cast<Capture*>(opaque);
        for (int i = 0; i < 3; ++i) planes[i] = c->buffer->Plane(i);
        return nullptr;
      },
      nullptr,
      [](void* opaque, void*) {
        auto* c = static_cast<Capture*>(opaque);
        // libvlc writes the next picture only after this returns.
        if (c->shown == 5) {
          c->copy = std::make_shared<VideoFrame>(320, 240, YuvMatrix::Bt601, false);
          for (int i = 0; i < 3; ++i) {
            std::memcpy(c->copy->Plane(i), c->buffer->Plane(i),
                        static_cast<std::size_t>(c->buffer->Pitch(i) * c->buffer->Lines(i)));
          }
        }
        ++c->shown;
      },
      &capture);
  if (adjust.enabled) {
    libvlc_video_set_adjust_int(player, libvlc_adjust_Enable, 1);
    libvlc_video_set_adjust_float(player, libvlc_adjust_Contrast, adjust.contrast);
    libvlc_video_set_adjust_float(player, libvlc_adjust_Brightness, adjust.brightness);
    libvlc_video_set_adjust_float(player, libvlc_adjust_Saturation, adjust.saturation);
    libvlc_video_set_adjust_float(player, libvlc_adjust_Hue, adjust.hueDegrees);
  }
  libvlc_media_player_play(player);
  const bool shown = QTest::qWaitFor([&] { return capture.shown > 5; }, kTimeoutMs);
  libvlc_media_player_stop(player);
  libvlc_media_player_release(player);
  libvlc_media_release(media);
  libvlc_release(instance);
  return shown ? capture.copy : nullptr;
}

// The controls are applied when painting now; a level must still look as libvlc's filter made it.
TEST_F(EngineTest, ControlsPaintWhatLibvlcsAdjustFilterMakes) {
  const auto plain = DecodeWithLibVlc(Media("bars.mp4"), PictureAdjust{});
  ASSERT_TRUE(plain);
  struct Case {
    float level;
    float hue;
  };
  // Full light, half, low; hues within the filter's own -180..180.
  for (const Case c :
       {Case{0.9975f, 0.0f}, Case{0.5f, 90.0f}, Case{0.3f, -120.0f}, Case{0.75f, 170.0f}}) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " hue " << c.hue);
    PictureAdjust adjust{true, c.level, c.level, c.level, c.hue};
    const auto filtered = DecodeWithLibVlc(Media("bars.mp4"), adjust);
    ASSERT_TRUE(filtered);
    std::vector<std::uint32_t> ours(320 * 240), theirs(320 * 240);
    ConvertToRgb(*plain, adjust, ours.data(), 320);
    ConvertToRgb(*filtered, PictureAdjust{}, theirs.data(), 320);
    int worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      for (int shift : {0, 8, 16}) {
        worst = std::max(worst,
                         std::abs(int(ours[i] >> shift & 0xff) - int(theirs[i] >> shift & 0xff)));
      }
    }
    EXPECT_LE(worst, 3);
  }
}

TEST_F(EngineTest, PlaysAClipIntoTheAreaAndReportsItsEventsOnTheUiThread) {
  Stage stage;
  stage.Engine().Play(Media("clip.mp4"));

  EXPECT_TRUE(QTest::qWaitFor([&] { return stage.events.playing > 0; }, kTimeoutMs));
  EXPECT_TRUE(QTest::qWaitFor([&] { return stage.events.timeChanged > 0; }, kTimeoutMs));
  EXPECT_TRUE(QTest::qWaitFor([&] { return IsGreen(stage.Centre()); }, kTimeoutMs))
      << Describe(stage.Centre());
  EXPECT_TRUE(QTest::qWaitFor([&] { return stage.events.endReached > 0; }, kTimeoutMs));
  EXPECT_FALSE(stage.events.offUiThread);
}

// A clip started part way in (a sync group's jump) shows the picture of that time first, never
// the key frame before it, nor the clip's start that libvlc may decode before it goes there: the
// group counts the clip's time from that first picture.
TEST_F(EngineTest, PlayingFromATimeShowsThatTimesPictureFirst) {
  const QString clip = Media("marker.mp4");
  ASSERT_TRUE(probe::MakeMarkerClip(clip.toStdString(), probe::Rgb{0x20, 0x60, 0xc0}, 6, 640, 360));
  Stage stage;
  ASSERT_TRUE(stage.FillScreen());
  probe::Screen screen;
  // Marker clips have a key frame every 250 frames by default: 4.4 s is far from one.
  for (int jump = 0; jump < 3; ++jump) {
    SCOPED_TRACE("jump " + std::to_string(jump + 1));
    stage.Engine().Play(clip);
    int before = -1;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          before = screen.Read().frame;
          return before >= 10 && before < 50;
        },
        kTimeoutMs));
    stage.Engine().PlayFrom(clip, 4400);
    std::vector<int> shown;
    // A look this long after the one before may have missed a picture that came late and stood
    // short (libvlc decodes 110 frames from the key frame first).
    bool conclusive = true;
    auto last = std::chrono::steady_clock::now();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          const int f = screen.Read().frame;
          const auto now = std::chrono::steady_clock::now();
          if (f >= 50 && now - last > std::chrono::milliseconds(10)) conclusive = false;
          last = now;
          if (f >= 0 && (shown.empty() || shown.back() != f)) shown.push_back(f);
          return f >= 50;
        },
        kTimeoutMs));
    std::string seen;
    for (const int f : shown) seen += " " + std::to_string(f);
    if (conclusive) {
      EXPECT_EQ(shown.back(), 110) << "frames seen:" << seen;
    } else {
      EXPECT_TRUE(shown.back() == 110 || shown.back() == 111) << "frames seen:" << seen;
    }
    // Until then, only the frames of the run left, in order.
    for (std::size_t i = 0; i + 1 < shown.size(); ++i) {
      EXPECT_GE(shown[i], i == 0 ? before : shown[i - 1]) << "frame " << shown[i] << " came back";
    }
  }
}

// Clips the show expects next are made ready off the UI thread; a cue that comes while its clip's
// is still under way shows that clip from frame 0 all the same, and so does one after it.
TEST_F(EngineTest, ACueWhileItsClipIsMadeReadyShowsItFromFrameZero) {
  const probe::Rgb green{0x20, 0xc0, 0x20};
  const probe::Rgb blue{0x20, 0x40, 0xe0};
  const QString a = Media("ready-a.mp4");
  const QString b = Media("ready-b.mp4");
  ASSERT_TRUE(probe::MakeMarkerClip(a.toStdString(), green, 20, 640, 360));
  ASSERT_TRUE(probe::MakeMarkerClip(b.toStdString(), blue, 20, 640, 360));
  Stage stage;
  ASSERT_TRUE(stage.FillScreen());
  probe::Screen screen;
  // The first picture of `colour` after the cue, when the look before it came soon enough to be
  // sure no picture came between them; -1 otherwise.
  const auto firstOf = [&](const probe::Rgb colour) {
    int frame = -2;
    auto before = std::chrono::steady_clock::now();
    const bool shown = QTest::qWaitFor(
        [&] {
          const probe::Look look = screen.Read();
          const auto now = std::chrono::steady_clock::now();
          if (look.frame >= 0 && probe::Near(look.background, colour, 60)) {
            frame = now - before <= std::chrono::milliseconds(5) ? look.frame : -1;
            return true;
          }
          before = now;
          return false;
        },
        kTimeoutMs);
    return shown ? frame : -2;
  };
  stage.Engine().Play(a);
  ASSERT_GE(firstOf(green), -1);
  for (const QString& clip : {b, a, b}) {
    SCOPED_TRACE(clip.toStdString());
    const QString other = clip == a ? b : a;
    stage.Engine().Preroll({clip, other});
    // The engine starts making them ready; the cue comes before that has ended.
    QCoreApplication::processEvents();
    stage.Engine().Play(clip);
    const int first = firstOf(clip == a ? green : blue);
    ASSERT_NE(first, -2) << "the clip never showed";
    if (first >= 0) {
      EXPECT_EQ(first, 0);
    }
  }
}

// Closing while clips are still being made ready waits for the one being opened and stops them all.
TEST_F(EngineTest, DestroyingTheAreaWhileClipsAreMadeReadyIsClean) {
  {
    Stage stage;
    stage.Engine().Play(Media("long.mp4"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stage.events.timeChanged > 0; }, kTimeoutMs));
    stage.Engine().Preroll({Media("clip.mp4"), Media("bars.mp4"), Media("long.mp4")});
    QCoreApplication::processEvents();
  }
  Stage next;
  next.Engine().Play(Media("clip.mp4"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return next.events.endReached > 0; }, kTimeoutMs));
}

TEST_F(EngineTest, AMissingFileLeavesTheEngineReadyForTheNext) {
  Stage stage;
  stage.Engine().Play("");
  stage.Engine().Play(Media("absent.mp4"));
  stage.Engine().Play("absent.mp4");
  stage.Engine().Play(Media("clip.mp4"));

  EXPECT_TRUE(QTest::qWaitFor([&] { return stage.events.endReached > 0; }, kTimeoutMs));
  EXPECT_GE(stage.events.playing, 1);
}

// A still image stays up, so picture changes can be watched on it one after another.
TEST_F(EngineTest, PictureSettingsChangeWhatIsShown) {
  struct Step {
    const char* name;
    std::function<void(MediaEngine&)> apply;
    std::function<bool(const QColor&)> shows;
  };
  const Step steps[] = {
      {"dimmed to nothing",
       [](MediaEngine& e) {
         e.SetAdjustEnabled(true);
         e.SetContrast(0);
         e.SetBrightness(0);
         e.SetSaturation(0);
       },
       IsBlack},
      {"full level, hue 180",
       [](MediaEngine& e) {
         e.SetContrast(1);
         e.SetBrightness(1);
         e.SetSaturation(1);
         e.SetHue(180);
       },
       IsMagenta},
      {"adjust off", [](MediaEngine& e) { e.SetAdjustEnabled(false); }, IsGreen},
  };

  Stage stage;
  stage.Engine().SetVolume(100);
  stage.Engine().Play(Media("still.jpg"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return IsGreen(stage.Centre()); }, kTimeoutMs))
      << Describe(stage.Centre());
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.apply(stage.Engine());
    EXPECT_TRUE(QTest::qWaitFor([&] { return step.shows(stage.Centre()); }, kTimeoutMs))
        << Describe(stage.Centre());
  }
}

TEST_F(EngineTest, ResumeAfterPauseReportsPlayingAgain) {
  Stage stage;
  stage.Engine().Play(Media("long.mp4"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return stage.events.playing == 1; }, kTimeoutMs));

  // Resume acts only once the pause has taken hold, so keep asking until it has.
  stage.Engine().Pause();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        stage.Engine().Resume();
        return stage.events.playing == 2;
      },
      kTimeoutMs));
}

// libvlc's window inside the area must leave the pointer to the area.
TEST_F(EngineTest, ThePointerOverPlayingVideoReachesTheArea) {
  Stage stage;
  stage.Engine().Play(Media("long.mp4"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return IsGreen(stage.Centre()); }, kTimeoutMs));

  auto xdotool = [](const QStringList& args) { return QProcess::execute("xdotool", args) == 0; };
  auto moveTo = [&](QPoint at) {
    const QPoint global = stage.area->mapToGlobal(at);
    return xdotool(
        {"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())});
  };
  // Qt reports no move to where it last saw the pointer, and this process may have seen it at
  // (120, 90) over an earlier window.
  const QPoint at = QCursor::pos() == stage.area->mapToGlobal(QPoint(120, 90)) ? QPoint(130, 100)
                                                                               : QPoint(120, 90);
  ASSERT_TRUE(moveTo(QPoint(200, 150))) << "xdotool is needed to move the X pointer";
  ASSERT_TRUE(moveTo(at));
  EXPECT_TRUE(QTest::qWaitFor([&] { return stage.events.lastMove == at; }, kTimeoutMs))
      << stage.events.lastMove.x() << "," << stage.events.lastMove.y();

  ASSERT_TRUE(xdotool({"click", "1"}));
  EXPECT_TRUE(QTest::qWaitFor([&] { return stage.events.ups == 1; }, kTimeoutMs));
  EXPECT_EQ(stage.events.downs, 1);
  EXPECT_EQ(stage.events.downButton, Qt::LeftButton);
  EXPECT_EQ(stage.events.lastDown, at);
  EXPECT_EQ(stage.events.lastUp, at);

  ASSERT_TRUE(xdotool({"click", "--repeat", "2", "--delay", "80", "1"}));
  EXPECT_TRUE(QTest::qWaitFor([&] { return stage.events.dblClicks == 1; }, kTimeoutMs));
}

TEST_F(EngineTest, DestroyingTheAreaDuringPlaybackIsClean) {
  {
    Stage stage;
    stage.Engine().Play(Media("long.mp4"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stage.events.timeChanged > 0; }, kTimeoutMs));
    // Without handling events, so that the engine leaves some queued behind it.
    QThread::msleep(500);
  }
  // Events the old engine had queued must not reach anyone while a new area plays to its end.
  Stage next;
  next.Engine().Play(Media("clip.mp4"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return next.events.endReached > 0; }, kTimeoutMs));
}

TEST_F(EngineTest, WithoutAWorkingEngineNothingShowsAndNoEventComes) {
  const char* const libraries[] = {"/nonexistent/libvlc.so", "libm.so.6"};
  for (const char* library : libraries) {
    SCOPED_TRACE(library);
    qputenv("KORVANE_LIBVLC", library);
    Stage stage;
    MediaEngine& engine = stage.Engine();
    engine.Play(Media("clip.mp4"));
    engine.Play(Media("still.jpg"));
    engine.Pause();
    engine.Resume();
    engine.SetVolume(100);
    engine.SetAdjustEnabled(true);
    engine.SetContrast(0.5f);
    engine.SetBrightness(0.5f);
    engine.SetSaturation(0.5f);
    engine.SetHue(90);
    engine.Stop(1000);
    // Nothing is expected to happen, so there is no condition to wait for; this is the time in
    // which a working engine has long reported Playing.
    QTest::qWait(3000);
    EXPECT_EQ(stage.events.playing + stage.events.timeChanged + stage.events.endReached, 0);
    EXPECT_TRUE(IsBlack(stage.Centre())) << Describe(stage.Centre());
    qunsetenv("KORVANE_LIBVLC");
  }
}

}  // namespace
}  // namespace kt
