#pragma once

#include <QWidget>
#include <memory>

#include "video/MediaEngine.h"

namespace kt {

class VideoSurface;

// The video area: the surface the engine paints into, its pointer events forwarded with
// coordinates relative to the area, and the engine's events as signals on the UI thread.
class VideoArea : public QWidget, private MediaEngineEvents {
  Q_OBJECT
 public:
  VideoArea(const MediaEngineFactory& factory, QWidget* parent = nullptr);
  ~VideoArea() override;

  MediaEngine& Engine() { return *engine_; }
  VideoSurface* Surface() const { return surface_; }

 signals:
  void Playing();
  void EndReached();
  void TimeChanged();
  void PointerPressed(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);
  void PointerMoved(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x, int y);
  void PointerReleased(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);
  void DoubleClicked();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void EnginePlaying() override { emit Playing(); }
  void EngineEndReached() override { emit EndReached(); }
  void EngineTimeChanged() override { emit TimeChanged(); }

  VideoSurface* surface_;
  std::unique_ptr<MediaEngine> engine_;
};

}  // namespace kt
