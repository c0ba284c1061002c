#pragma once

// A sync group on the network: a thread of its own with one UDP socket, so that the times of a
// round trip are read when the datagrams come and go, not when the picture lets the UI thread
// look. It says who it is, asks the leader for its time and answers those who ask it.

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sync/GroupClock.h"

namespace kt::sync {

struct LinkSettings {
  std::uint16_t group = 0;  // 1-65535
  std::uint16_t port = 0;
  in_addr bind{};            // INADDR_ANY to hear broadcasts
  std::vector<in_addr> to;   // where presences go: a broadcast, or each player's address
  std::uint64_t member = 0;  // 0: a random one
};

// Whether datagrams from an address are heard at all (the input's allow list).
using AllowSource = std::function<bool(in_addr)>;

class GroupLink {
 public:
  // What the node report shows.
  struct State {
    bool locked = false;
    bool leading = false;
    std::optional<std::uint64_t> leader;
    std::int64_t errorUs = 0;
    int steps = 0;
    std::size_t members = 0;  // others heard lately
    std::uint64_t refused = 0;
  };

  GroupLink() = default;
  ~GroupLink();
  GroupLink(const GroupLink&) = delete;
  GroupLink& operator=(const GroupLink&) = delete;

  // Binds and starts the thread; false with the reason in `error` when the port cannot be had.
  bool Start(const LinkSettings& settings, std::string* error);
  void Stop();
  bool Running() const { return thread_.joinable(); }

  // This player's clock, as libvlc and the surface read it (CLOCK_MONOTONIC, us).
  static std::int64_t NowUs();
  // The group's time now / at a time of ours.
  std::int64_t GroupTimeUs() const { return GroupTimeAt(NowUs()); }
  std::int64_t GroupTimeAt(std::int64_t localUs) const;
  State Current() const;
  std::uint64_t Member() const { return member_; }

  // What this player plays: announced now and with each presence.
  void SetRun(const sync::Run& run);
  struct HeardRun {
    sync::Run run;
    std::int64_t atUs = 0;  // our time
  };
  // What the others play, as last heard.
  std::map<std::uint64_t, HeardRun> Runs() const;
  void SetAllow(AllowSource allow);

 private:
  void Run();
  void Receive(int socket);
  void SendTo(const std::vector<std::uint8_t>& bytes, const sockaddr_in& to);

  LinkSettings settings_;
  std::uint64_t member_ = 0;
  int socket_ = -1;  // the group's port
  int own_ = -1;     // ours
  int wake_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::optional<GroupClock> clock_;
  std::map<std::uint64_t, sockaddr_in> addresses_;  // where each member was last heard from
  std::uint64_t refused_ = 0;
  AllowSource allow_;
  sync::Run run_;
  bool runChanged_ = false;
  std::map<std::uint64_t, HeardRun> runs_;
  // The requests in flight: a reply is believed only for one of them.
  std::int64_t asked_[8] = {};
  std::size_t nextAsked_ = 0;
};

}  // namespace kt::sync
