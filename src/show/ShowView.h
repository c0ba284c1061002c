#pragma once

#include <QString>

namespace kt {

// What the show asks of whatever displays it. Called on the UI thread.
class ShowView {
 public:
  virtual ~ShowView() = default;
  // The video area: hidden while the idle image is being (re)started, shown once it has played.
  virtual void SetVideoVisible(bool visible) = 0;
  // The banner telling the operator that no data has arrived for a while.
  virtual void SetNoSignalVisible(bool visible) = 0;
  // The first-run text: where the media go and how to reach the player, shown over the idle
  // picture while the media folder holds nothing to play and no desk has selected anything.
  virtual void SetFirstRunVisible(bool visible) = 0;
  // A failure the operator should see.
  virtual void ReportError(const QString& message) = 0;
};

// Lets the show hold input back while it switches media: a frame handled inside the switch (which
// processes events) would be overtaken by it.
class InputGate {
 public:
  virtual ~InputGate() = default;
  virtual void Hold() = 0;
  virtual void Release() = 0;
};

}  // namespace kt
