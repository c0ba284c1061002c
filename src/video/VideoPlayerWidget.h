#pragma once

#include <QWidget>
#include <memory>

#include "video/MediaEngine.h"

namespace kt {

// The video area: a black native surface the engine draws into, its pointer events forwarded with
// coordinates relative to the area, and the engine's events as signals on the UI thread.
class VideoPlayerWidget : public QWidget, private MediaEngineEvents {
  Q_OBJECT
 public:
  VideoPlayerWidget(const MediaEngineFactory& factory, QWidget* parent = nullptr);
  ~VideoPlayerWidget() override;

  MediaEngine& Engine() { return *engine_; }
  QWidget* Surface() const { return surface_; }

 signals:
  void MediaPlayerPlaying();
  void MediaPlayerEndReached();
  void MediaPlayerTimeChanged();
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);
  void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x, int y);
  void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);
  void DblClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void EnginePlaying() override { emit MediaPlayerPlaying(); }
  void EngineEndReached() override { emit MediaPlayerEndReached(); }
  void EngineTimeChanged() override { emit MediaPlayerTimeChanged(); }

  QWidget* surface_;
  std::unique_ptr<MediaEngine> engine_;
};

}  // namespace kt
