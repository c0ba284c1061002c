#pragma once

#include <QCursor>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/Clock.h"
#include "video/MediaEngine.h"

class QLabel;
class QPushButton;

namespace kt {

class ArtNetListener;
class IniFile;
class Trace;
class VideoPlayerWidget;

struct MainOptions {
  QString mediaDir;      // ends with a separator
  QString settingsPath;  // the INI file
  MediaEngineFactory engineFactory;
  std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  // Shows the standard error box; tests replace it to read the text.
  std::function<void(QWidget* parent, const QString& message)> errorBox;
  // Opt-in trace of received datagrams (engine calls are traced by wrapping the engine factory).
  std::shared_ptr<Trace> trace;
};

// The error box text: the message, with a full stop added when its last character sorts after one.
QString ErrorBoxText(const QString& message);

// The main window: owns every control, timer and component, and all run-time state.
class TfrmMain : public QWidget {
  Q_OBJECT
  friend struct TfrmMainProbe;  // tests read the private fields

 public:
  enum TMouseMode { mmMove = 0, mmIdle = 1, mmResize = 2 };

  explicit TfrmMain(MainOptions options, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // Control and timer handlers; public so that tests drive them exactly as the toolkit does.
  void btCloseClick();
  void btMenuClick();
  void tmrMenuTimer();
  void tmrStrobeTimer();
  void tmrErrorsTimer();
  void tmrConnectTimer();
  void ArtNetServerUDPRead(const QByteArray& data);
  void VideoPlayerMediaPlayerPlaying();
  void VideoPlayerMediaPlayerEndReached();
  void VideoPlayerMediaPlayerTimeChanged();
  void VideoPlayerDblClick();
  void VideoPlayerMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
  void VideoPlayerMouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, int x, int y);
  void VideoPlayerMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
  // Returns true when the key was Esc (and so consumed).
  bool FormKeyPress(int key);

  VideoPlayerWidget* VideoPlayer;
  QLabel* lbNoArtNet;
  QPushButton* btMenu;
  QPushButton* btClose;
  QTimer tmrMenu;
  QTimer tmrStrobe;
  QTimer tmrErrors;
  QTimer tmrConnect;
  ArtNetListener* ArtNetServer;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FormCreate();
  void FormClose();

  // Settings
  void LoadArtNetSettings();
  void SaveArtNetSettings();
  void LoadWindowPlacement();
  void SaveWindowPlacement();
  void FlushSettings();

  // Listener
  void RestartListener();

  // Video
  QString VideoFileName(std::int64_t n) const;
  void SelectVideo(int n);
  void ShowIdleImage();
  void PlayVideo(int n);
  void ApplyPicture();
  void ApplyVolume();

  // Runs a handler body; an escaping error goes to the error box.
  void Guarded(const std::function<void()>& body);
  void ShowError(const QString& message);
  void ProcessMessages();
  void SetScreenCursor(Qt::CursorShape shape);
  void RaiseOverlays();

  MainOptions options_;
  Qt::CursorShape screenCursor_ = Qt::ArrowCursor;

  std::unique_ptr<IniFile> FIniFile;
  QString FBindIP;
  int FPort = 0;
  int FUniverse = 0;
  int FChannel = 1;
  std::int64_t FLastPacketTime = 0;  // microseconds since the epoch
  int FCurrentVideo = -1;
  bool FLoop = false;
  bool FPauseRequested = false;
  bool FLastPauseState = true;
  std::uint8_t FDimmer = 1;
  std::uint8_t FLastDimmer = 0;
  std::uint8_t FStrobe = 0;
  std::uint8_t FLastStrobe = 255;
  bool FStrobeDark = true;
  int FStrobeTicks = 0;
  std::uint8_t FHue = 0;
  std::uint8_t FLastHue = 0;
  std::uint8_t FAudioLevel = 0;
  std::uint8_t FLastAudioLevel = 255;
  bool FIdlePending = false;
  int FTimeChangedCount = 0;
  TMouseMode FMouseMode = mmIdle;
  int FLastMouseX = 0;
  int FLastMouseY = 0;
  int FDragX = 0;
  int FDragY = 0;
};

}  // namespace kt
