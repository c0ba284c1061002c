#pragma once

#include <QString>
#include <cstdint>
#include <functional>

#include "input/DmxFrame.h"
#include "input/SourceFilter.h"

namespace kt {

// One input protocol: binds where it is told and hands on the frames its packets carry, on the UI
// thread, one at a time and in arrival order. A new protocol is one more implementation of this.
class DmxSource {
 public:
  using FrameHandler = std::function<void(const DmxFrame&)>;
  // Called when the protocol has no live source any more (where the protocol can tell).
  using LostHandler = std::function<void(DmxProtocol)>;

  virtual ~DmxSource() = default;

  virtual void SetFrameHandler(FrameHandler handler) = 0;
  virtual void SetLostHandler(LostHandler handler) = 0;
  // Who may control the player; packets from elsewhere are dropped and counted.
  virtual void SetFilter(SourceFilter filter) = 0;
  virtual std::uint64_t Refused() const = 0;
  // Throws std::runtime_error when the address is malformed or not local, or the port is taken.
  virtual void Start(const QString& bindAddress, quint16 port) = 0;
  virtual void Stop() = 0;
  virtual bool Active() const = 0;

  // While held, packets are received and kept, and handed on in order once released.
  virtual void Hold() = 0;
  virtual void Release() = 0;
};

}  // namespace kt
