#include "video/X11Presenter.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <QPainter>
#include <QSizeF>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "base/MonotonicClock.h"
#include "base/ThreadPriority.h"

namespace kt {
namespace {

constexpr std::size_t kSegments = 2;
// What a PutImage request takes besides its pixels.
constexpr std::size_t kPutHeader = 24;

// An eventfd's or a timerfd's count, read so that it stops being readable.
void Drain(int fd) {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = read(fd, &count, sizeof count);
}

template <typename Reply>
struct Freed {
  Reply* reply;
  ~Freed() { std::free(reply); }
  Reply* operator->() const { return reply; }
  explicit operator bool() const { return reply != nullptr; }
};

// Whether the window's pixels are 32-bit xRGB (0x00RRGGBB words) as QImage::Format_RGB32 keeps
// them in this machine's memory.
bool TakesRgb32(xcb_connection_t* c, xcb_window_t window, std::uint8_t* depth, int* width,
                int* height) {
  Freed geometry{xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr)};
  Freed attributes{
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr)};
  if (!geometry || !attributes) return false;
  const xcb_setup_t* setup = xcb_get_setup(c);
  const bool littleEndian = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
  if ((setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) != littleEndian) return false;
  bool format = false;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
    if (f.data->depth == geometry->depth)
      format = f.data->bits_per_pixel == 32 && f.data->scanline_pad == 32;
  }
  if (!format) return false;
  for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s)) {
    if (s.data->root != geometry->root) continue;
    for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d)) {
      if (d.data->depth != geometry->depth) continue;
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
        if (v.data->visual_id != attributes->visual) continue;
        const bool rgb = v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 &&
                         v.data->blue_mask == 0xff;
        if (!rgb || (v.data->_class != XCB_VISUAL_CLASS_TRUE_COLOR &&
                     v.data->_class != XCB_VISUAL_CLASS_DIRECT_COLOR)) {
          return false;
        }
        *depth = geometry->depth;
        *width = geometry->width;
        *height = geometry->height;
        return true;
      }
    }
  }
  return false;
}

// Where the picture goes in a window of that size: as the surface paints it, fitted with its
// aspect ratio kept, at its own size when that is within a pixel, centred.
QRectF Target(const QSize& image, int width, int height) {
  const QSizeF own(image);
  const QSizeF fitted = own.scaled(QSizeF(width, height), Qt::KeepAspectRatio);
  const QSizeF shown =
      (std::abs(fitted.width() - own.width()) <= 1 && std::abs(fitted.height() - own.height()) <= 1)
          ? own
          : fitted;
  return {QPointF((width - shown.width()) / 2, (height - shown.height()) / 2), shown};
}

}  // namespace

std::unique_ptr<Presenter> MakeX11Presenter(std::uint32_t window, Presenter::Hooks hooks) {
  return X11Presenter::Start(window, std::move(hooks));
}

std::unique_ptr<X11Presenter> X11Presenter::Start(std::uint32_t window, Hooks hooks) {
  if (window == 0) return nullptr;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (c == nullptr || xcb_connection_has_error(c) != 0) {
    if (c != nullptr) xcb_disconnect(c);
    return nullptr;
  }
  std::unique_ptr<X11Presenter> p(new X11Presenter(c, std::move(hooks)));
  if (p->wakeFd_ < 0 || p->timerFd_ < 0 || !p->Attach(window)) return nullptr;
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
  if (shm != nullptr && shm->present) {
    Freed version{xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr)};
    p->shm_ = static_cast<bool>(version);
    p->shmEvent_ = static_cast<std::uint8_t>(shm->first_event + XCB_SHM_COMPLETION);
  }
  // In 4-byte units; xcb asks for BIG-REQUESTS on the way.
  p->maxRequestBytes_ = static_cast<std::size_t>(xcb_get_maximum_request_length(c)) * 4;
  p->thread_ = std::thread([raw = p.get()] { raw->Run(); });
  return p;
}

X11Presenter::X11Presenter(xcb_connection_t* connection, Hooks hooks)
    : c_(connection),
      hooks_(std::move(hooks)),
      wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      timerFd_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {}

X11Presenter::~X11Presenter() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    Wake();
    thread_.join();
  }
  FreeSegments();
  if (gc_ != 0) xcb_free_gc(c_, gc_);
  xcb_disconnect(c_);
  if (wakeFd_ >= 0) close(wakeFd_);
  if (timerFd_ >= 0) close(timerFd_);
}

bool X11Presenter::Attach(std::uint32_t window) {
  if (gc_ != 0) xcb_free_gc(c_, gc_);
  gc_ = 0;
  window_ = 0;
  width_ = height_ = 0;
  blackUp_ = false;
  if (window == 0 || !TakesRgb32(c_, window, &depth_, &width_, &height_)) return false;
  // Its exposes and size, beside Qt's own selection (each client has its own).
  const std::uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(c_, window, XCB_CW_EVENT_MASK, &events);
  gc_ = xcb_generate_id(c_);
  const std::uint32_t values[] = {0 /* foreground: black */, 0 /* no graphics exposures */};
  xcb_create_gc(c_, gc_, window, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
  xcb_flush(c_);
  window_ = window;
  return true;
}

void X11Presenter::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
}

void X11Presenter::Show(Shot shot, bool after) {
  std::deque<Shot> replaced;
  {
    std::lock_guard lock(mutex_);
    if (after) {
      for (Shot& waiting : queue_) waiting.dueNs = 0;
    } else {
      for (std::size_t i = 0; i < queue_.size(); ++i) {
        if (hooks_.dropped) hooks_.dropped();
      }
      replaced.swap(queue_);
    }
    queue_.push_back(std::move(shot));
  }
  Wake();
}

void X11Presenter::Restate(Shot shot) {
  Shot old;
  {
    std::lock_guard lock(mutex_);
    for (Shot& waiting : queue_) {
      if (waiting.serial != shot.serial) continue;
      waiting.image = shot.image;
      waiting.frame = shot.frame;
      waiting.black = shot.black;
    }
    if (current_.serial == shot.serial) {
      shot.dueNs = 0;
      old = std::exchange(current_, std::move(shot));
    } else {
      current_.black = shot.black;
    }
    repaint_ = true;
  }
  Wake();
}

void X11Presenter::Hurry() {
  {
    std::lock_guard lock(mutex_);
    for (Shot& waiting : queue_) waiting.dueNs = 0;
  }
  Wake();
}

void X11Presenter::Repaint() {
  {
    std::lock_guard lock(mutex_);
    repaint_ = true;
  }
  Wake();
}

void X11Presenter::SetVisible(bool visible) {
  {
    std::lock_guard lock(mutex_);
    if (visible && !visible_) repaint_ = true;
    visible_ = visible;
  }
  Wake();
}

void X11Presenter::SetWindow(std::uint32_t window) {
  {
    std::lock_guard lock(mutex_);
    newWindow_ = window;
    windowChanged_ = true;
    repaint_ = true;
  }
  Wake();
}

void X11Presenter::Run() {
  pthread_setname_np(pthread_self(), "kt-present");
  // Like the network readers; but the UI thread wakes it with every picture, and must not wait
  // for the put it wakes it for.
  RaiseThisThreadBehindWaker();
  // Woken on its time, not some tens of microseconds after it.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  pollfd fds[3] = {
      {wakeFd_, POLLIN, 0}, {timerFd_, POLLIN, 0}, {xcb_get_file_descriptor(c_), POLLIN, 0}};
  for (;;) {
    HandleEvents();
    if (xcb_connection_has_error(c_) != 0) return;
    std::uint32_t attach = 0;
    bool attaching = false;
    {
      std::lock_guard lock(mutex_);
      if (quit_) return;
      attaching = std::exchange(windowChanged_, false);
      attach = newWindow_;
    }
    // Round trips to the display: not while the UI thread may want the lock.
    if (attaching) Attach(attach);
    Shot shot;
    bool put = false;
    std::int64_t next = 0;
    // Let go of after the lock: a frame's last holder frees its memory.
    std::vector<Shot> gone;
    {
      std::lock_guard lock(mutex_);
      if (quit_) return;
      const std::int64_t now = MonotonicNs();
      bool came = false;
      while (!queue_.empty() && queue_.front().dueNs <= now) {
        // Replaced before it was put.
        if (came && hooks_.dropped) hooks_.dropped();
        gone.push_back(std::exchange(current_, std::move(queue_.front())));
        queue_.pop_front();
        came = true;
      }
      if (visible_ && (came || repaint_)) {
        shot = current_;
        put = true;
        if (repaint_) blackUp_ = false;
        repaint_ = false;
      }
      if (!queue_.empty()) next = queue_.front().dueNs;
    }
    if (put) {
      if (hooks_.observer) hooks_.observer("put");
      Put(shot);
      continue;
    }
    // Events a round trip read meanwhile wait in xcb's queue, not on the socket.
    if (HandleEvents()) continue;
    // Relative: the due times are on the clock this process reads, which need not be the
    // kernel's (a clock shifted or scaled for the process, as libfaketime does).
    itimerspec when{};
    if (next != 0) {
      const std::int64_t in = std::max<std::int64_t>(next - MonotonicNs(), 1);
      when.it_value.tv_sec = static_cast<time_t>(in / 1'000'000'000);
      when.it_value.tv_nsec = static_cast<long>(in % 1'000'000'000);
    }
    timerfd_settime(timerFd_, 0, &when, nullptr);
    // Waiting for a picture's time, it takes a processor the moment it is due; waiting for the UI
    // thread (or the display), it never takes the UI thread's.
    LetThisThreadPreempt(next != 0);
    if (poll(fds, 3, -1) < 0 && errno != EINTR) return;
    if (fds[0].revents & POLLIN) Drain(wakeFd_);
    if (fds[1].revents & POLLIN) Drain(timerFd_);
  }
}

bool X11Presenter::HandleEvents() {
  bool any = false;
  while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
    any = true;
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_EXPOSE) {
      std::lock_guard lock(mutex_);
      repaint_ = true;
    } else if (type == XCB_CONFIGURE_NOTIFY) {
      const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
      if (e->window == window_ && (e->width != width_ || e->height != height_)) {
        width_ = e->width;
        height_ = e->height;
        std::lock_guard lock(mutex_);
        repaint_ = true;
      }
    } else if (type == XCB_DESTROY_NOTIFY) {
      const auto* e = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
      if (e->window == window_) window_ = 0;
    } else if (shm_ && type == shmEvent_) {
      const auto* e = reinterpret_cast<const xcb_shm_completion_event_t*>(event);
      for (Segment& s : segments_) {
        if (s.id == e->shmseg) s.busy = false;
      }
    }
    // Errors (type 0): a window gone under a put; nothing to do.
    std::free(event);
  }
  return any;
}

void X11Presenter::Sync() {
  std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  // Every request before it has been carried out: no segment is read any more.
  for (Segment& s : segments_) s.busy = false;
}

bool X11Presenter::MakeSegments(std::size_t bytes) {
  FreeSegments();
  for (std::size_t i = 0; i < kSegments; ++i) {
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) break;
    void* data = shmat(id, nullptr, 0);
    if (data == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      break;
    }
    Segment s;
    s.id = xcb_generate_id(c_);
    xcb_generic_error_t* error = xcb_request_check(c_, xcb_shm_attach_checked(c_, s.id, id, 0));
    // Gone once both sides have let go of it, however the program ends.
    shmctl(id, IPC_RMID, nullptr);
    if (error != nullptr) {
      std::free(error);
      shmdt(data);
      break;
    }
    s.data = static_cast<std::uint8_t*>(data);
    s.bytes = bytes;
    segments_.push_back(s);
  }
  if (segments_.size() == kSegments) return true;
  FreeSegments();
  return false;
}

void X11Presenter::FreeSegments() {
  for (Segment& s : segments_) {
    xcb_shm_detach(c_, s.id);
    shmdt(s.data);
  }
  segments_.clear();
  nextSegment_ = 0;
}

std::uint8_t* X11Presenter::Buffer(std::size_t bytes) {
  if (shm_) {
    if (segments_.empty() || segments_.front().bytes < bytes) {
      // Room for the whole window, so that a smaller picture takes the same segments.
      const std::size_t room =
          std::max(bytes, static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4);
      if (!MakeSegments(room)) shm_ = false;  // a display on another machine, or no room
    }
  }
  if (!shm_) {
    if (heap_.size() < bytes) heap_.resize(bytes);
    return heap_.data();
  }
  Segment& s = segments_[nextSegment_];
  if (s.busy) {
    HandleEvents();
    if (s.busy) Sync();
  }
  return s.data;
}

void X11Presenter::FillBlack(const QRect& rect) {
  if (rect.isEmpty()) return;
  const xcb_rectangle_t r{static_cast<std::int16_t>(rect.x()), static_cast<std::int16_t>(rect.y()),
                          static_cast<std::uint16_t>(rect.width()),
                          static_cast<std::uint16_t>(rect.height())};
  xcb_poly_fill_rectangle(c_, window_, gc_, 1, &r);
}

void X11Presenter::Put(const Shot& shot) {
  if (window_ == 0 || width_ <= 0 || height_ <= 0) return;
  const QRect all(0, 0, width_, height_);
  if (shot.black || shot.image.isNull()) {
    if (!blackUp_) {
      FillBlack(all);
      xcb_flush(c_);
      blackUp_ = true;
      if (hooks_.observer) hooks_.observer("presented");
    }
    return;
  }
  blackUp_ = false;
  const QRectF target = Target(shot.image.size(), width_, height_);
  const QRect area = target.toAlignedRect() & all;
  if (area.isEmpty()) return;
  // Black around it, straight into the window: it never overlaps the picture.
  for (const QRect& r : QRegion(all) - QRegion(area)) FillBlack(r);

  const std::size_t stride = static_cast<std::size_t>(area.width()) * 4;
  const std::size_t bytes = stride * static_cast<std::size_t>(area.height());
  std::uint8_t* pixels = Buffer(bytes);
  QImage canvas(pixels, area.width(), area.height(), static_cast<qsizetype>(stride),
                QImage::Format_RGB32);
  {
    QPainter painter(&canvas);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.translate(-area.topLeft());
    // A fitted picture may leave a pixel of the aligned area uncovered.
    if (target.size() != QSizeF(shot.image.size()) || target.toRect() != area)
      painter.fillRect(area, Qt::black);
    painter.drawImage(target, shot.image);
  }
  const auto w = static_cast<std::uint16_t>(area.width());
  const auto x = static_cast<std::int16_t>(area.x());
  if (shm_) {
    Segment& s = segments_[nextSegment_];
    xcb_shm_put_image(c_, window_, gc_, w, static_cast<std::uint16_t>(area.height()), 0, 0, w,
                      static_cast<std::uint16_t>(area.height()), x,
                      static_cast<std::int16_t>(area.y()), depth_, XCB_IMAGE_FORMAT_Z_PIXMAP, 1,
                      s.id, 0);
    s.busy = true;
    nextSegment_ = (nextSegment_ + 1) % segments_.size();
  } else {
    // In bands that each fit in one request.
    const std::size_t room = maxRequestBytes_ > kPutHeader ? maxRequestBytes_ - kPutHeader : 0;
    const int rows = static_cast<int>(std::clamp<std::size_t>(room / stride, 1, 1 << 15));
    for (int y = 0; y < area.height(); y += rows) {
      const int h = std::min(rows, area.height() - y);
      xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, w, static_cast<std::uint16_t>(h),
                    x, static_cast<std::int16_t>(area.y() + y), 0, depth_,
                    static_cast<std::uint32_t>(stride * static_cast<std::size_t>(h)),
                    pixels + stride * static_cast<std::size_t>(y));
    }
  }
  xcb_flush(c_);
  if (hooks_.observer) hooks_.observer("presented");
}

}  // namespace kt
