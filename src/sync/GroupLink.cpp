/*
 * Carries one sync group's traffic over UDP. Start opens two sockets and a wake pipe, then starts
 * a thread that sends presences, the current run and time requests as they fall due and sleeps in
 * poll between them. Datagrams that come in go through Parse and on to the clock, the address map
 * or the map of runs, while time requests are answered on the spot. Callers on other threads share
 * that state with the loop under mutex_. Start and Stop swap the sockets and the thread
 * themselves, so calls to them must not overlap.
 */
#include "sync/GroupLink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

namespace kt::sync {
namespace {

constexpr std::int64_t kPresenceEveryUs = 250'000;

sockaddr_in Address(in_addr ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr = ip;
  a.sin_port = htons(port);
  return a;
}

}  // namespace

GroupLink::~GroupLink() {
  Stop();
}

std::int64_t GroupLink::NowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

bool GroupLink::Start(const LinkSettings& settings, std::string* error) {
  Stop();
  settings_ = settings;
  member_ = settings.member;
  // Zero stands for "pick one" here and Parse refuses it as a sender, so a zero draw is drawn
  // again.
  while (member_ == 0)
    member_ = (std::uint64_t{std::random_device{}()} << 32) | std::random_device{}();
  // The group's port only hears (several players on one machine all hear a broadcast there);
  // each player speaks from a port of its own, so that answers reach the one that asked.
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  own_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int on = 1;
  const sockaddr_in local = Address(settings.bind, settings.port);
  const sockaddr_in any = Address(settings.bind, 0);
  if (socket_ < 0 || own_ < 0 ||
      ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::setsockopt(own_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
      ::bind(own_, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
      ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (error) *error = std::strerror(errno);
    Stop();
    return false;
  }
  // The clock must exist before the thread does: Run and Receive use it without asking whether it
  // is there.
  clock_.emplace(member_, NowUs());
  thread_ = std::thread([this] { Run(); });
  return true;
}

void GroupLink::SetRun(const sync::Run& run) {
  {
    std::lock_guard lock(mutex_);
    // An unchanged run sends nothing extra, so callers may set it as often as they like.
    if (run == run_) return;
    run_ = run;
    runChanged_ = true;
  }
  // Without a thread there is no pipe to write to. The run is kept, and the first pass of Run
  // announces it.
  if (thread_.joinable()) {
    const char c = 'r';
    [[maybe_unused]] const auto n = ::write(wake_[1], &c, 1);
  }
}

std::map<std::uint64_t, GroupLink::HeardRun> GroupLink::Runs() const {
  std::lock_guard lock(mutex_);
  return runs_;
}

void GroupLink::SetAllow(AllowSource allow) {
  std::lock_guard lock(mutex_);
  allow_ = std::move(allow);
}

void GroupLink::Stop() {
  if (thread_.joinable()) {
    const char c = 0;
    [[maybe_unused]] const auto n = ::write(wake_[1], &c, 1);
    // Joined before the descriptors are closed, so that the loop never polls a closed one, and
    // without holding mutex_, which the loop may need to get to its end.
    thread_.join();
  }
  for (int* fd : {&socket_, &own_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  std::lock_guard lock(mutex_);
  addresses_.clear();
  runs_.clear();
}

std::int64_t GroupLink::GroupTimeAt(std::int64_t localUs) const {
  std::lock_guard lock(mutex_);
  // Before the first Start there is no clock, and local time is given back as it is.
  return clock_ ? clock_->GroupTime(localUs) : localUs;
}

GroupLink::State GroupLink::Current() const {
  std::lock_guard lock(mutex_);
  State s;
  if (!clock_) return s;
  const std::int64_t now = NowUs();
  s.locked = clock_->Locked();
  s.leader = clock_->Leader(now);
  s.leading = s.leader == member_;
  // The clock's last error dates from when it followed someone, so it means nothing while leading.
  s.errorUs = s.leading ? 0 : clock_->LastErrorUs();
  s.steps = clock_->Steps();
  s.members = clock_->MembersHeard(now);
  s.refused = refused_;
  return s;
}

void GroupLink::SendTo(const std::vector<std::uint8_t>& bytes, const sockaddr_in& to) {
  // A full buffer or an unreachable peer loses one datagram; the next comes soon.
  ::sendto(own_, bytes.data(), bytes.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to),
           sizeof to);
}

void GroupLink::Run() {
  // Both are due at once: the first pass announces this player without waiting.
  std::int64_t nextPresence = NowUs(), nextRequest = NowUs();
  for (;;) {
    std::int64_t now = NowUs();
    {
      std::lock_guard lock(mutex_);
      if (now >= nextPresence) {
        clock_->Tick(now);
        const auto bytes = BuildPresence(settings_.group, member_, clock_->OwnPresence(now));
        for (const in_addr& to : settings_.to) SendTo(bytes, Address(to, settings_.port));
        nextPresence = now + kPresenceEveryUs;
        // The run goes out again with each presence, so a lost announcement is made good about 250
        // ms later.
        runChanged_ = true;
      }
      if (std::exchange(runChanged_, false)) {
        const auto bytes = BuildRun(settings_.group, member_, run_);
        for (const in_addr& to : settings_.to) SendTo(bytes, Address(to, settings_.port));
      }
      if (now >= nextRequest) {
        const auto leader = clock_->Leader(now);
        const auto where = leader ? addresses_.find(*leader) : addresses_.end();
        if (leader != member_ && where != addresses_.end()) {
          const std::int64_t t1 = NowUs();
          // The ring holds the last eight requests. At one every 50 ms, a reply that takes longer
          // than about 400 ms finds its t1 overwritten and is dropped.
          asked_[nextAsked_++ % std::size(asked_)] = t1;
          SendTo(BuildRequest(settings_.group, member_, {t1}), where->second);
        }
        nextRequest = now + clock_->RequestIntervalUs();
      }
    }
    const std::int64_t waitUs =
        std::max<std::int64_t>(0, std::min(nextPresence, nextRequest) - now);
    pollfd fds[3] = {{socket_, POLLIN, 0}, {own_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // Rounded up to whole milliseconds: 300 us left gives (300 + 999) / 1000 = 1. Rounded down it
    // would be 0, and the loop would spin until the time came.
    if (::poll(fds, 3, static_cast<int>((waitUs + 999) / 1000)) < 0 && errno != EINTR) return;
    if (fds[2].revents != 0) {
      char c[16];
      const ssize_t n = ::read(wake_[0], c, sizeof c);
      // Anything but a new run to announce is the stop.
      if (n <= 0 || std::any_of(c, c + n, [](char b) { return b != 'r'; })) return;
    }
    if (fds[0].revents & POLLIN) Receive(socket_);
    if (fds[1].revents & POLLIN) Receive(own_);
  }
}

void GroupLink::Receive(int socket) {
  std::uint8_t buffer[512];
  // Reads until the non-blocking socket has nothing left, so one wake-up handles everything that
  // is waiting.
  for (;;) {
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    const ssize_t n =
        ::recvfrom(socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (n < 0) return;
    // Read before parsing and before the lock, so that waiting for mutex_ does not count as travel
    // time.
    const std::int64_t at = NowUs();
    const auto msg = Parse(buffer, static_cast<std::size_t>(n));
    std::lock_guard lock(mutex_);
    if (!msg || (allow_ && !allow_(from.sin_addr))) {
      ++refused_;
      continue;
    }
    // A broadcast also comes back to its sender; this player's own datagrams stop here.
    if (msg->header.group != settings_.group || msg->header.sender == member_) continue;
    // The source is the port the member speaks from, so requests sent there reach that one player
    // even when several share a machine.
    addresses_[msg->header.sender] = from;
    if (addresses_.size() > GroupClock::kMaxMembers)
      std::erase_if(addresses_, [&](auto& a) { return !clock_->Knows(a.first); });
    switch (msg->header.kind) {
      case Kind::Presence:
        clock_->Heard(msg->header.sender, msg->presence, at);
        break;
      case Kind::TimeRequest: {
        // t2 is when the request came in and t3 is read as the reply is built. With t2 = 1000 and
        // t3 = 1300, the asker takes those 300 us off the trip's delay.
        const std::int64_t t2 = clock_->GroupTime(at);
        SendTo(BuildReply(settings_.group, member_,
                          {msg->header.sender, msg->request.t1, t2, clock_->GroupTime(NowUs())}),
               from);
        break;
      }
      case Kind::Run:
        // A full map still updates the members it holds but takes in no new ones.
        if (runs_.size() < GroupClock::kMaxMembers || runs_.count(msg->header.sender))
          runs_[msg->header.sender] = {msg->run, at};
        break;
      case Kind::TimeReply:
        // Unused slots of asked_ are 0, so a t1 of 0 would match one without any request having
        // been sent.
        if (msg->reply.requester == member_ && msg->reply.t1 != 0 &&
            std::find(std::begin(asked_), std::end(asked_), msg->reply.t1) != std::end(asked_))
          clock_->Measured(msg->header.sender, msg->reply.t1, msg->reply.t2, msg->reply.t3, at);
        break;
    }
  }
}

}  // namespace kt::sync
