/*
 * Collects timestamped lines from the program's threads and writes them to a file from a thread of
 * its own. Line appends to pending_ under the mutex, and Write swaps that text out and does the
 * file work unlocked. Two wrappers supply lines: TracingEngine stands between the show and a media
 * engine, recording calls on the way in and events on the way out, and TracedView does the like
 * for the view. They share ownership of the trace, so the file stays open while either lives.
 */
#include "app/Trace.h"

#include <QFile>
#include <chrono>
#include <cstddef>

namespace kt {

namespace {

// Lines reach the file this soon: tests and benches read it while the program runs, and a
// program killed at the end of a run loses no more than this.
constexpr auto kWriteEvery = std::chrono::milliseconds(5);
// And at the latest when this much waits: the timed wait is on the process's clock, which a shim
// (libfaketime) may put where the kernel's timer never gets to; the lines would pile up, and each
// growth of the pile stall whichever thread writes a line for as long as it takes to copy.
constexpr std::size_t kWriteAtBytes = 4096;

}  // namespace

// An existing file is emptied. The constructor is private, so make_shared could not reach it.
std::shared_ptr<Trace> Trace::Open(const QString& path) {
  std::FILE* f = std::fopen(QFile::encodeName(path).constData(), "w");
  if (!f) return nullptr;
  return std::shared_ptr<Trace>(new Trace(f));
}

// The thread may run at once and uses the other members; writer_ is declared last so that they are
// ready by then.
Trace::Trace(std::FILE* f) : file_(f), writer_([this] { Write(); }) {}

Trace::~Trace() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, or the writer could miss it between testing its condition and going to
    // sleep.
    stopping_ = true;
  }
  wake_.notify_one();
  // The writer makes one last pass over pending_, so the file may be closed only after it has
  // ended.
  writer_.join();
  std::fclose(file_);
}

void Trace::Write() {
  std::string out;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait_for(lock, kWriteEvery,
                   [this] { return stopping_ || pending_.size() >= kWriteAtBytes; });
    // The swap hands the emptied buffer back to pending_, so its storage is used again and threads
    // calling Line wait for the swap, not for the disk.
    out.swap(pending_);
    // Read under the same lock as the swap: lines added before the stop are then in this last
    // batch.
    const bool last = stopping_;
    lock.unlock();
    if (!out.empty()) {
      std::fwrite(out.data(), 1, out.size(), file_);
      std::fflush(file_);
      out.clear();
    }
    if (last) return;
    lock.lock();
  }
}

std::int64_t Trace::NowNs() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

void Trace::Line(const QString& what) {
  // The time is taken before the lock, so lines of different threads can stand in the file
  // slightly out of time order.
  const std::int64_t ns = NowNs();
  std::string line = std::to_string(ns);
  line += ' ';
  line += what.toStdString();
  line += '\n';
  bool full = false;
  {
    std::lock_guard lock(mutex_);
    pending_ += line;
    full = pending_.size() >= kWriteAtBytes;
  }
  // Notified after unlocking, so the writer does not wake only to wait for the mutex.
  if (full) wake_.notify_one();
}

namespace {

// It is the engine to its owner and the event receiver to the engine it wraps.
class TracingEngine final : public MediaEngine, private MediaEngineEvents {
 public:
  TracingEngine(const MediaEngineFactory& inner, VideoSurface& surface, MediaEngineEvents& events,
                std::shared_ptr<Trace> trace)
      : events_(events), trace_(std::move(trace)), inner_(inner(surface, *this)) {}

  void Play(const QString& path) override {
    Call("Play " + path, [&] { inner_->Play(path); });
  }
  void Pause() override {
    Call("Pause", [&] { inner_->Pause(); });
  }
  void Resume() override {
    Call("Resume", [&] { inner_->Resume(); });
  }
  void Stop(int ms) override {
    Call(QString("Stop %1").arg(ms), [&] { inner_->Stop(ms); });
  }
  void SetVolume(int v) override {
    Call(QString("SetVolume %1").arg(v), [&] { inner_->SetVolume(v); });
  }
  void SetAdjustEnabled(bool on) override {
    Call(QString("SetAdjustEnabled %1").arg(on), [&] { inner_->SetAdjustEnabled(on); });
  }
  void SetContrast(float v) override {
    Call(QString("SetContrast %1").arg(v), [&] { inner_->SetContrast(v); });
  }
  void SetBrightness(float v) override {
    Call(QString("SetBrightness %1").arg(v), [&] { inner_->SetBrightness(v); });
  }
  void SetSaturation(float v) override {
    Call(QString("SetSaturation %1").arg(v), [&] { inner_->SetSaturation(v); });
  }
  void SetHue(int v) override {
    Call(QString("SetHue %1").arg(v), [&] { inner_->SetHue(v); });
  }
  // Only the number of paths is traced, unlike Preroll, which lists them.
  void Expect(const QStringList& paths) override {
    Call(QString("Expect %1").arg(paths.size()), [&] { inner_->Expect(paths); });
  }
  // Queries pass through without a line.
  std::int64_t PositionMs() const override { return inner_->PositionMs(); }
  std::int64_t LengthMs() const override { return inner_->LengthMs(); }
  double FrameRate() const override { return inner_->FrameRate(); }
  int FirstFrame() const override { return inner_->FirstFrame(); }
  void SeekMs(std::int64_t ms) override {
    Call(QString("SeekMs %1").arg(ms), [&] { inner_->SeekMs(ms); });
  }
  void Hold(bool hold) override {
    Call(QString("Hold %1").arg(hold ? 1 : 0), [&] { inner_->Hold(hold); });
  }
  void NearEnd() override {
    Call("NearEnd", [&] { inner_->NearEnd(); });
  }
  void PlayFrom(const QString& path, std::int64_t ms) override {
    Call(QString("PlayFrom %1 %2").arg(path).arg(ms), [&] { inner_->PlayFrom(path, ms); });
  }
  void Preroll(const QStringList& paths) override {
    Call("Preroll " + paths.join(' '), [&] { inner_->Preroll(paths); });
  }

 private:
  template <class F>
  void Call(const QString& what, F&& f) {
    // Written before the call, so events raised inside it come after it in the trace.
    trace_->Line("call " + what);
    f();
  }
  void EnginePlaying() override {
    trace_->Line("event Playing");
    events_.EnginePlaying();
  }
  void EngineEndReached() override {
    trace_->Line("event EndReached");
    events_.EngineEndReached();
  }
  void EngineTimeChanged() override {
    trace_->Line("event TimeChanged");
    events_.EngineTimeChanged();
  }
  void EngineDropping(int shown, int due) override {
    trace_->Line(QString("event Dropping shown %1 of %2").arg(shown).arg(due));
    events_.EngineDropping(shown, due);
  }
  void EnginePassedOver(int pictures) override {
    trace_->Line(QString("event PassedOver %1").arg(pictures));
    events_.EnginePassedOver(pictures);
  }

  MediaEngineEvents& events_;
  std::shared_ptr<Trace> trace_;
  std::unique_ptr<MediaEngine> inner_;
};

class TracedView final : public ShowView {
 public:
  TracedView(ShowView& inner, std::shared_ptr<Trace> trace)
      : inner_(inner), trace_(std::move(trace)) {}
  void SetVideoVisible(bool visible) override {
    trace_->Line(visible ? "view video shown" : "view video hidden");
    inner_.SetVideoVisible(visible);
  }
  // This one and ReportError pass through untraced.
  void SetNoSignalVisible(bool visible) override { inner_.SetNoSignalVisible(visible); }
  void SetFirstRunVisible(bool visible) override {
    trace_->Line(visible ? "view first-run shown" : "view first-run hidden");
    inner_.SetFirstRunVisible(visible);
  }
  void ReportError(const QString& message) override { inner_.ReportError(message); }

 private:
  ShowView& inner_;
  std::shared_ptr<Trace> trace_;
};

}  // namespace

std::unique_ptr<ShowView> TracingView(ShowView& inner, std::shared_ptr<Trace> trace) {
  return std::make_unique<TracedView>(inner, std::move(trace));
}

MediaEngineFactory TracingEngineFactory(MediaEngineFactory inner, std::shared_ptr<Trace> trace) {
  // The factory keeps its own copies, so it can be called again later; each engine made shares the
  // one trace.
  return [inner = std::move(inner), trace = std::move(trace)](VideoSurface& surface,
                                                              MediaEngineEvents& events) {
    return std::unique_ptr<MediaEngine>(new TracingEngine(inner, surface, events, trace));
  };
}

}  // namespace kt
