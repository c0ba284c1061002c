/*
 * Runs the player's window: Art-Net datagrams select and control a video, while the mouse and Esc
 * handle the window itself. A datagram goes through ArtNetServerUDPRead, which stores each slot's
 * value and acts mostly on changes, by way of SelectVideo, ApplyPicture and ApplyVolume. The
 * engine's events come back through the video widget and decide when the picture is revealed,
 * looped or replaced by the idle image. Switching media runs the event loop, so datagrams are held
 * back meanwhile. Settings live in FIniFile from FormCreate to FormClose, and the listener is
 * first bound by a timer after the window is built.
 */
#include "app/frMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QWindow>
#include <cstdlib>
#include <span>

#include "app/Trace.h"
#include "artnet/ArtDmx.h"
#include "artnet/ArtNetListener.h"
#include "config/frConfig.h"
#include "settings/IniFile.h"
#include "video/VideoPlayerWidget.h"

namespace kt {
namespace {

constexpr std::int64_t kUsPerDay = 86'400'000'000LL;
constexpr int kBannerWidth = 185;
constexpr int kBannerMargin = 16;
// The pointer must move more than this many pixels from where the buttons were last brought up to
// bring them up again.
constexpr int kRevealDistance = 10;
constexpr int kCornerSize = 30;

QFont Tahoma(int pixelSize) {
  QFont f("Tahoma");
  f.setPixelSize(pixelSize);
  return f;
}

QPushButton* MakeButton(const QString& caption, int x, QWidget* parent) {
  auto* b = new QPushButton(caption, parent);
  // Without focus the buttons cannot take the keyboard from the window.
  b->setGeometry(x, 16, 75, 25);
  b->setFocusPolicy(Qt::NoFocus);
  // Native, so that it can be stacked above the engine's own output window.
  b->setAttribute(Qt::WA_NativeWindow);
  b->hide();
  return b;
}

// libvlc 3 (with Mesa's EGL on X11) can crash when the window it draws into goes off screen while
// a video output is still starting, as at exit just after a video was selected: stop playback
// while the window is still shown. Nothing may escape from here into the toolkit.
void StopWhileShown(VideoPlayerWidget* area) noexcept {
  try {
    area->Engine().Stop(1000);
  } catch (...) {
  }
}

}  // namespace

QString ErrorBoxText(const QString& message) {
  // Compares character codes: a letter or digit at the end gets a full stop, while a full stop,
  // '!' or ')' stays as it is.
  if (!message.isEmpty() && message.back() > QChar('.')) return message + '.';
  return message;
}

TfrmMain::TfrmMain(MainOptions options, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      options_(std::move(options)) {
  setWindowTitle(QApplication::applicationName());
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  setAutoFillBackground(true);
  setFont(Tahoma(16));

  VideoPlayer = new VideoPlayerWidget(options_.engineFactory, this);
  VideoPlayer->setGeometry(rect());

  lbNoArtNet = new QLabel("No Art-Net data.", VideoPlayer);
  lbNoArtNet->setAttribute(Qt::WA_NativeWindow);
  lbNoArtNet->setAutoFillBackground(true);
  QPalette red = lbNoArtNet->palette();
  red.setColor(QPalette::Window, Qt::red);
  red.setColor(QPalette::WindowText, Qt::white);
  lbNoArtNet->setPalette(red);
  lbNoArtNet->setFont(Tahoma(16));
  lbNoArtNet->setAlignment(Qt::AlignCenter);
  lbNoArtNet->setGeometry(216, 16, kBannerWidth, 25);
  lbNoArtNet->hide();

  btMenu = MakeButton("CONFIG", 16, this);
  btClose = MakeButton("CLOSE", 96, this);

  tmrMenu.setInterval(2500);
  // One strobe tick; tmrStrobeTimer counts its phases in these 10 ms steps.
  tmrStrobe.setInterval(10);
  tmrStrobe.setTimerType(Qt::PreciseTimer);
  tmrErrors.setInterval(1000);
  tmrConnect.setInterval(1000);

  ArtNetServer = new ArtNetListener(this);
  ArtNetServer->SetHandler([this](const QByteArray& d) { ArtNetServerUDPRead(d); });
  if (options_.trace) {
    ArtNetServer->SetReceiveObserver(
        [trace = options_.trace](qint64 size) { trace->Line(QString("recv %1").arg(size)); });
  }

  connect(btMenu, &QPushButton::clicked, this, &TfrmMain::btMenuClick);
  connect(btClose, &QPushButton::clicked, this, &TfrmMain::btCloseClick);
  connect(&tmrMenu, &QTimer::timeout, this, &TfrmMain::tmrMenuTimer);
  connect(&tmrStrobe, &QTimer::timeout, this, &TfrmMain::tmrStrobeTimer);
  connect(&tmrErrors, &QTimer::timeout, this, &TfrmMain::tmrErrorsTimer);
  connect(&tmrConnect, &QTimer::timeout, this, &TfrmMain::tmrConnectTimer);
  connect(VideoPlayer, &VideoPlayerWidget::MediaPlayerPlaying, this,
          &TfrmMain::VideoPlayerMediaPlayerPlaying);
  connect(VideoPlayer, &VideoPlayerWidget::MediaPlayerEndReached, this,
          &TfrmMain::VideoPlayerMediaPlayerEndReached);
  connect(VideoPlayer, &VideoPlayerWidget::MediaPlayerTimeChanged, this,
          &TfrmMain::VideoPlayerMediaPlayerTimeChanged);
  connect(VideoPlayer, &VideoPlayerWidget::DblClick, this, &TfrmMain::VideoPlayerDblClick);
  connect(VideoPlayer, &VideoPlayerWidget::MouseDown, this, &TfrmMain::VideoPlayerMouseDown);
  connect(VideoPlayer, &VideoPlayerWidget::MouseMove, this, &TfrmMain::VideoPlayerMouseMove);
  connect(VideoPlayer, &VideoPlayerWidget::MouseUp, this, &TfrmMain::VideoPlayerMouseUp);

  for (QObject* o : {static_cast<QObject*>(this), static_cast<QObject*>(VideoPlayer),
                     static_cast<QObject*>(VideoPlayer->Surface()), static_cast<QObject*>(btMenu),
                     static_cast<QObject*>(btClose), static_cast<QObject*>(lbNoArtNet)}) {
    o->installEventFilter(this);  // Esc is seen before the focused control
  }

  tmrErrors.start();
  tmrConnect.start();
  // Runs last, as it already plays the idle image and needs the widget, the listener and the
  // connections in place.
  Guarded([this] { FormCreate(); });
}

TfrmMain::~TfrmMain() {
  // CLOSE ends the event loop with the window still shown; destroying it hides it first.
  StopWhileShown(VideoPlayer);
  // The cursor is application-wide: leave none of ours behind.
  SetScreenCursor(Qt::ArrowCursor);
}

void TfrmMain::FormCreate() {
  FIniFile = std::make_unique<IniFile>(options_.settingsPath);
  FMouseMode = mmIdle;
  FUniverse = 0;
  FChannel = 1;
  FCurrentVideo = -1;
  // 5000 days ahead of the clock until a datagram for our universe sets the real time. The
  // product, 4.32e17 us, needs the 64-bit constant.
  FLastPacketTime = options_.clock->NowUs() + 5000 * kUsPerDay;
  // Dark from the start: the picture stays black until a video is played or a strobe value below
  // 10 arrives.
  FStrobeDark = true;
  // Taken as paused, so a first datagram that says play calls Resume. One that says pause makes no
  // call here, but the request is kept for the next Playing event.
  FLastPauseState = true;
  FPauseRequested = false;
  FLastDimmer = 0;
  FDimmer = 1;
  FLastAudioLevel = 255;
  FAudioLevel = 0;
  FLastStrobe = 255;
  FStrobe = 0;
  ShowIdleImage();
  ApplyPicture();
  ApplyVolume();
  LoadArtNetSettings();
  // The normal placement is set before maximizing, which leaves the window a size and place to
  // return to.
  LoadWindowPlacement();
  setWindowState(Qt::WindowMaximized);
}

void TfrmMain::FormClose() {
  FlushSettings();
  // From here on FIniFile is null, which FlushSettings allows for.
  FIniFile.reset();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  FormClose();
  StopWhileShown(VideoPlayer);
  event->accept();
}

void TfrmMain::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  VideoPlayer->setGeometry(rect());
  // Keeps the banner at the right edge: in an area 1920 wide it starts at 1920 - 16 - 185 = 1719.
  lbNoArtNet->move(VideoPlayer->width() - kBannerMargin - kBannerWidth, 16);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    // Seen before the focused control, as a key preview would.
    return FormKeyPress(Qt::Key_Escape);
  }
  return QWidget::eventFilter(watched, event);
}

// Handlers called by Qt run their bodies in here, because an exception must not travel through
// Qt's event dispatch.
void TfrmMain::Guarded(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    ShowError(QString::fromUtf8(e.what()));
  } catch (...) {
    ShowError("Unknown error");
  }
}

void TfrmMain::ShowError(const QString& message) {
  const QString text = ErrorBoxText(message);
  // A caller can supply its own error box, which then replaces the modal one.
  if (options_.errorBox) {
    options_.errorBox(this, text);
  } else {
    QMessageBox::critical(this, QApplication::applicationName(), text);
  }
}

void TfrmMain::ProcessMessages() {
  // Handlers can run inside this call. The media switches hold datagrams back around it, so that
  // one of them cannot start another switch halfway.
  QCoreApplication::processEvents();
}

// ---------------------------------------------------------------------------------------------
// Settings

void TfrmMain::LoadArtNetSettings() {
  FBindIP = FIniFile->ReadString("an", "bind", "0.0.0.0");
  FPort = FIniFile->ReadInteger("an", "port", artnet::kDefaultPort);
  FUniverse = FIniFile->ReadInteger("an", "universe", 0);
  FChannel = FIniFile->ReadInteger("an", "channel", 1);
}

void TfrmMain::SaveArtNetSettings() {
  FIniFile->WriteString("an", "bind", FBindIP);
  FIniFile->WriteInteger("an", "port", FPort);
  FIniFile->WriteInteger("an", "universe", FUniverse);
  FIniFile->WriteInteger("an", "channel", FChannel);
}

void TfrmMain::LoadWindowPlacement() {
  const int top = FIniFile->ReadInteger("form", "top", 0);
  const int left = FIniFile->ReadInteger("form", "left", 0);
  const int width = FIniFile->ReadInteger("form", "width", 300);
  const int height = FIniFile->ReadInteger("form", "height", 300);
  move(left, top);
  resize(width, height);
  // A window shown maximized can keep, in Qt's widget, the position it was given before it was
  // shown; the move above is then skipped, so tell the native window itself.
  if (QWindow* native = windowHandle(); native && native->position() != QPoint(left, top)) {
    native->setPosition(left, top);
  }
}

// Called just before the window is maximized by a double click, while geometry() is still the
// normal one.
void TfrmMain::SaveWindowPlacement() {
  const QRect g = geometry();
  FIniFile->WriteInteger("form", "top", g.top());
  FIniFile->WriteInteger("form", "left", g.left());
  FIniFile->WriteInteger("form", "width", g.width());
  FIniFile->WriteInteger("form", "height", g.height());
}

void TfrmMain::FlushSettings() {
  try {
    if (FIniFile) FIniFile->UpdateFile();
  } catch (...) {
    // A failed flush changes nothing the operator can act on; every write already went through.
  }
}

// ---------------------------------------------------------------------------------------------
// Listener

void TfrmMain::RestartListener() {
  // Closed first, so that a changed address or port takes effect. If the new bind fails, the
  // listener stays down until the next restart.
  ArtNetServer->Deactivate();
  try {
    ArtNetServer->Activate(FBindIP, static_cast<quint16>(FPort));
  } catch (...) {
    // The banner is the operator's only sign of a listener that could not bind.
  }
}

void TfrmMain::tmrConnectTimer() {
  // Makes the timer fire once: the first bind comes about a second after the window is built.
  tmrConnect.stop();
  RestartListener();
}

void TfrmMain::ArtNetServerUDPRead(const QByteArray& data) {
  try {
    const auto packet = artnet::ParseArtDmx(std::span(
        reinterpret_cast<const std::uint8_t*>(data.constData()), static_cast<size_t>(data.size())));
    // Datagrams that do not parse or are for another universe do not count as data, so the banner
    // can show while they arrive.
    if (!packet || packet->universe != FUniverse) return;
    FLastPacketTime = options_.clock->NowUs();
    artnet::WalkFootprint(*packet, FChannel, [this](artnet::Slot slot, std::uint8_t value) {
      switch (slot) {
        case artnet::Slot::Video:
          SelectVideo(value);
          break;
        case artnet::Slot::PlayPause: {
          const bool paused = value >= 127;
          // Kept apart from the change test below: a newly started clip plays by itself, and its
          // Playing event uses this to pause it again.
          FPauseRequested = paused;
          if (paused != FLastPauseState) {
            FLastPauseState = paused;
            if (paused) {
              VideoPlayer->Engine().Pause();
            } else {
              VideoPlayer->Engine().Resume();
            }
          }
          break;
        }
        case artnet::Slot::Loop:
          // Only stored; it is read when the clip ends, so it can change at any time during play.
          FLoop = value < 127;
          break;
        case artnet::Slot::Dimmer:
          FDimmer = value;
          if (value != FLastDimmer) {
            FLastDimmer = value;
            ApplyPicture();
          }
          break;
        case artnet::Slot::Strobe:
          FStrobe = value;
          if (value != FLastStrobe) {
            FLastStrobe = value;
            // 10 and above strobe. Below that the timer stops, and the picture is lit again in
            // case it stopped in a dark phase.
            if (value >= 10) {
              tmrStrobe.start();
            } else {
              tmrStrobe.stop();
              FStrobeDark = false;
              ApplyPicture();
            }
          }
          break;
        case artnet::Slot::Hue:
          FHue = value;
          if (value != FLastHue) {
            FLastHue = value;
            ApplyPicture();
          }
          break;
        case artnet::Slot::AudioLevel:
          FAudioLevel = value;
          if (value != FLastAudioLevel) {
            FLastAudioLevel = value;
            ApplyVolume();
          }
          break;
        case artnet::Slot::Spare:
          break;
      }
    });
  } catch (...) {
    // A failing action abandons the rest of this packet; the desk sends the state again.
  }
}

void TfrmMain::tmrErrorsTimer() {
  // Checked once a second, so the banner comes up to a second after the 5 s limit is passed and
  // can stay up to a second after data returns.
  lbNoArtNet->setVisible(ElapsedMs(options_.clock->NowUs(), FLastPacketTime) > 5000);
}

// ---------------------------------------------------------------------------------------------
// Video selection and sequencing

QString TfrmMain::VideoFileName(std::int64_t n) const {
  // The number is joined straight on, so mediaDir must end with its separator: "media/" and 7 give
  // "media/7.mp4".
  const QString base = options_.mediaDir + QString::number(n);
  for (const char* ext : {".mp4", ".wmv"}) {
    if (QFile::exists(base + ext)) return base + ext;
  }
  // The last choice is returned without looking for it; callers that need the file test for it
  // themselves.
  return base + ".avi";
}

void TfrmMain::SelectVideo(int n) {
  // A desk repeats its values, and a repeat must not restart the clip. The number also stays after
  // a clip has ended, so playing it again takes another value in between.
  if (n == FCurrentVideo) return;
  FCurrentVideo = n;
  if (n != 0 && QFile::exists(VideoFileName(n))) {
    PlayVideo(n);
  } else {
    ShowIdleImage();
  }
}

void TfrmMain::ShowIdleImage() {
  // Datagrams wait while media is switched: one handled inside the switch would be overtaken by it.
  ArtNetListener::HoldGuard hold(*ArtNetServer);
  // Hidden before the switch, so neither the stop nor the idle image is seen.
  VideoPlayer->setVisible(false);
  FTimeChangedCount = 0;
  // Marks the next Playing event as the idle image's, which hides the area again.
  FIdlePending = true;
  // Lets the hiding and events already queued be handled before the engine is stopped.
  ProcessMessages();
  VideoPlayer->Engine().Stop(1000);
  VideoPlayer->Engine().Play(options_.mediaDir + "nothing.jpg");
}

void TfrmMain::PlayVideo(int n) {
  ArtNetListener::HoldGuard hold(*ArtNetServer);
  ProcessMessages();
  // A new clip starts lit, even if the last strobe phase was dark.
  FStrobeDark = false;
  VideoPlayer->Engine().Play(VideoFileName(n));
  // Picture and volume are set again after each Play, loops included, rather than relying on the
  // engine to carry them over.
  ApplyPicture();
  ApplyVolume();
}

void TfrmMain::VideoPlayerMediaPlayerPlaying() {
  Guarded([this] {
    RaiseOverlays();
    if (FIdlePending) {
      FIdlePending = false;
      VideoPlayer->setVisible(false);
      // Time changes handled during the switch may have raised the count, so it starts again here.
      FTimeChangedCount = 0;
    }
    if (FPauseRequested) {
      VideoPlayer->Engine().Pause();
      // A clip paused at its start may not reach the second time change that normally reveals it,
      // so it is shown now.
      VideoPlayer->setVisible(true);
    }
  });
}

void TfrmMain::VideoPlayerMediaPlayerTimeChanged() {
  Guarded([this] {
    // Stops at 10, so a long clip cannot overflow it; only the first two counts matter.
    if (FTimeChangedCount < 10) ++FTimeChangedCount;
    if (FTimeChangedCount <= 1) ApplyPicture();
    // The first time change applies the picture settings and the second shows the area, so the
    // clip does not appear without them.
    if (FTimeChangedCount == 2) VideoPlayer->setVisible(true);
  });
}

void TfrmMain::VideoPlayerMediaPlayerEndReached() {
  Guarded([this] {
    // The file is looked for again, as it may have gone while the clip played; the idle image then
    // takes over.
    if (FLoop && QFile::exists(VideoFileName(FCurrentVideo))) {
      PlayVideo(FCurrentVideo);
    } else {
      ShowIdleImage();
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Picture and sound

void TfrmMain::ApplyPicture() {
  // Scales 0-255 to just under 1: 128 gives about 0.50 and 255 gives 0.9975. A dark strobe phase
  // overrides the dimmer with 0.
  const float level = FStrobeDark ? 0.0f : static_cast<float>(FDimmer * 0.665 / 170.0);
  // Integer degrees: 128 gives 180 and 255 gives 360.
  const int hue = FHue * 360 / 255;
  MediaEngine& e = VideoPlayer->Engine();
  e.SetAdjustEnabled(true);
  e.SetContrast(level);
  e.SetBrightness(level);
  e.SetSaturation(level);
  e.SetHue(hue);
}

void TfrmMain::ApplyVolume() {
  // Maps 0-255 to 1-200: 128 gives 101, and 0 still gives 1.
  VideoPlayer->Engine().SetVolume(static_cast<int>(FAudioLevel * 0.78125) + 1);
}

void TfrmMain::tmrStrobeTimer() {
  Guarded([this] {
    ++FStrobeTicks;
    if (FStrobeDark) {
      // The dark phase shortens as the value rises: at 10 the limit is 52, so it ends on tick 53
      // (about 530 ms); at 255 the limit is 3 and it ends on tick 4 (about 40 ms).
      if (FStrobeTicks <= (270 - FStrobe) / 5) return;
      FStrobeTicks = 0;
      FStrobeDark = false;
    } else {
      // The lit phase is four ticks, about 40 ms, whatever the value, so only the gap between
      // flashes changes.
      if (FStrobeTicks <= 3) return;
      FStrobeTicks = 0;
      FStrobeDark = true;
    }
    ApplyPicture();
  });
}

// ---------------------------------------------------------------------------------------------
// Window placement, pointer and keys

void TfrmMain::VideoPlayerDblClick() {
  Guarded([this] {
    // Leaving any of these states brings back the stored placement; from a normal window the
    // placement is stored first, then the window maximized.
    if (windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) {
      setWindowState(Qt::WindowNoState);
      LoadWindowPlacement();
    } else {
      SaveWindowPlacement();
      setWindowState(Qt::WindowMaximized);
    }
  });
}

bool TfrmMain::FormKeyPress(int key) {
  if (key != Qt::Key_Escape) return false;
  // Esc takes a maximized window back to normal first; pressed again, it closes the window.
  if (windowState() & Qt::WindowMaximized) {
    VideoPlayerDblClick();
  } else {
    close();
  }
  return true;
}

void TfrmMain::SetScreenCursor(Qt::CursorShape shape) {
  // Remembered because VideoPlayerMouseDown reads it to tell a move from a resize.
  screenCursor_ = shape;
  // Qt stacks override cursors. The arrow empties the stack, and other shapes replace the top
  // entry, so at most one of ours is left to remove.
  if (shape == Qt::ArrowCursor) {
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
  } else if (QApplication::overrideCursor()) {
    QApplication::changeOverrideCursor(QCursor(shape));
  } else {
    QApplication::setOverrideCursor(QCursor(shape));
  }
}

void TfrmMain::VideoPlayerMouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers, int x, int y) {
  Guarded([&] {
    if (std::abs(FLastMouseX - x) > kRevealDistance ||
        std::abs(FLastMouseY - y) > kRevealDistance) {
      FLastMouseX = x;
      FLastMouseY = y;
      btMenu->show();
      btClose->show();
      RaiseOverlays();
      // Starts the 2.5 s again, so the buttons stay while the pointer keeps moving.
      tmrMenu.stop();
      tmrMenu.start();
    }
    // Only a normal window can be dragged or resized, so the cursor and the drag are left alone
    // here.
    if (windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) return;
    if (FMouseMode == mmIdle) {
      // The last 30 pixels both ways: in a 300 by 300 window, x and y from 271 up.
      const bool corner = x + kCornerSize > width() && y + kCornerSize > height();
      SetScreenCursor(corner ? Qt::SizeFDiagCursor : Qt::ArrowCursor);
    }
    const bool left = buttons & Qt::LeftButton;
    if (left && FMouseMode == mmMove) {
      // x is relative to the window, so x - FDragX is how far the pointer has left the grabbed
      // point; moving by that puts the point back under it.
      move(pos().x() + x - FDragX, pos().y());
      move(pos().x(), pos().y() + y - FDragY);
    }
    if (left && FMouseMode == mmResize) {
      resize(x + FDragX, height());
      resize(width(), y + FDragY);
    }
  });
}

void TfrmMain::VideoPlayerMouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
  if (screenCursor_ == Qt::ArrowCursor) {
    FMouseMode = mmMove;
    FDragX = x;
    FDragY = y;
  }
  if (screenCursor_ == Qt::SizeFDiagCursor) {
    FMouseMode = mmResize;
    // The distance from pointer to edge is kept while resizing: grabbed at 290 in a width of 300
    // it is 10, so a pointer at 350 gives a width of 360.
    FDragX = width() - x;
    FDragY = height() - y;
  }
}

void TfrmMain::VideoPlayerMouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
  FMouseMode = mmIdle;
  SetScreenCursor(Qt::ArrowCursor);
}

void TfrmMain::tmrMenuTimer() {
  btMenu->hide();
  btClose->hide();
}

void TfrmMain::RaiseOverlays() {
  // The engine's output window can come to lie above these. The buttons are raised after the
  // banner, so they win where they overlap.
  lbNoArtNet->raise();
  btMenu->raise();
  btClose->raise();
}

// ---------------------------------------------------------------------------------------------
// Buttons

void TfrmMain::btCloseClick() {
  // exit(), not quit(): quit() would close the windows first and so run the close-time flush.
  QCoreApplication::exit(0);
}

void TfrmMain::btMenuClick() {
  Guarded([this] {
    {
      // The inner block destroys the dialog before the settings are written and the listener is
      // bound again.
      TfrmConfig dialog(this);
      dialog.Execute(FBindIP, FPort, FUniverse, FChannel);
    }
    // Saving and rebinding follow each time the dialog returns normally; an exception from it
    // skips both and is shown by Guarded.
    SaveArtNetSettings();
    FlushSettings();
    RestartListener();
  });
}

}  // namespace kt
