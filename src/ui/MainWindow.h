#pragma once

#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "show/ShowView.h"
#include "video/MediaEngine.h"

class QLabel;
class QPushButton;

namespace kt {

class VideoArea;

// Where the window keeps its normal (not maximized) placement.
class PlacementStore {
 public:
  virtual ~PlacementStore() = default;
  virtual QRect LoadPlacement() = 0;
  virtual void SavePlacement(const QRect& geometry) = 0;
};

// Shows the standard error box; tests replace it to read the text.
using ErrorBox = std::function<void(QWidget* parent, const QString& message)>;

// The error box text: the message, with a full stop added when its last character sorts after one.
QString ErrorBoxText(const QString& message);

// The player's one window: frameless, on top, maximized, showing only the video area, with the
// CONFIG and CLOSE buttons that a pointer move reveals and the no-signal banner. It handles the
// pointer (moving and resizing the normal window), Esc and double-click; the show decides what
// it displays.
class MainWindow : public QWidget, public ShowView {
  Q_OBJECT
  friend struct MainWindowProbe;  // tests read the pointer state

 public:
  enum class DragMode { Move, Idle, Resize };

  MainWindow(const MediaEngineFactory& engineFactory, ErrorBox errorBox, QWidget* parent = nullptr);
  ~MainWindow() override;

  void SetPlacementStore(PlacementStore* store) { placement_ = store; }

  VideoArea* Area() const { return area_; }
  QLabel* NoSignalBanner() const { return banner_; }
  QLabel* FirstRunText() const { return firstRun_; }
  QPushButton* ConfigButton() const { return configButton_; }
  QPushButton* CloseButton() const { return closeButton_; }
  QTimer& ButtonsTimer() { return buttonsTimer_; }

  // ShowView
  void SetVideoVisible(bool visible) override;
  void SetNoSignalVisible(bool visible) override;
  void SetFirstRunVisible(bool visible) override;
  void ReportError(const QString& message) override { ShowError(message); }

  // The banner's text, which names the protocol listened to.
  void SetNoSignalText(const QString& text);
  // The first-run text's lines (where the media go, the node's addresses and patch).
  void SetFirstRunText(const QString& text);
  // The identify picture asked for by a desk (Art-Net locate): large lines of text over
  // everything, until hidden.
  void ShowIdentify(const QStringList& lines);
  void HideIdentify();
  QLabel* IdentifyPicture() const { return identify_; }

  void ShowError(const QString& message);
  // Runs a handler body; an escaping error goes to the error box.
  void Guarded(const std::function<void()>& body);
  // The stored normal placement, applied to the window.
  void RestorePlacement();
  void StorePlacement();

  // Handlers, public so that tests drive them as the toolkit does.
  void ToggleMaximized();
  // Returns true when the key was Esc (and so consumed).
  bool HandleKey(int key);
  void PointerPressed(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);
  void PointerMoved(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x, int y);
  void PointerReleased(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);
  void HideButtons();
  // CLOSE: ends the program at once, without the close-time flush.
  void Quit();

 signals:
  void ConfigRequested();
  // The window is closing (Esc in the normal state): the time to flush the settings.
  void Closing();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void SetScreenCursor(Qt::CursorShape shape);
  void PlaceFirstRunText();

  ErrorBox errorBox_;
  PlacementStore* placement_ = nullptr;
  VideoArea* area_;
  QLabel* banner_;
  QLabel* firstRun_;
  QPushButton* configButton_;
  QPushButton* closeButton_;
  QLabel* identify_;
  QTimer buttonsTimer_;

  Qt::CursorShape screenCursor_ = Qt::ArrowCursor;
  DragMode dragMode_ = DragMode::Idle;
  int lastPointerX_ = 0;
  int lastPointerY_ = 0;
  int dragX_ = 0;
  int dragY_ = 0;
};

}  // namespace kt
