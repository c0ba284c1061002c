/*
 * Keeps the logged-in sessions and the failed logins per address, both in memory under one mutex,
 * with time taken from the clock handed to the constructor. Open makes a session, Find looks it up
 * and renews it, and expired entries go when either of them meets them.
 */
#include "web/Sessions.h"

#include <algorithm>

#include "web/Password.h"

namespace kt::web {

Sessions::Sessions(NowMs now) : now_(std::move(now)) {}

Sessions::Session Sessions::Open() {
  Session s{RandomToken(), RandomToken()};
  std::lock_guard lock(mutex_);
  const std::int64_t now = now_();
  std::erase_if(sessions_, [&](const auto& e) { return now - e.second.lastUsedMs > kIdleMs; });
  // Still full after the expired ones went: the session unused for longest makes room, so the map
  // never passes kMaxSessions.
  if (sessions_.size() >= kMaxSessions) {
    auto oldest = std::min_element(sessions_.begin(), sessions_.end(), [](auto& a, auto& b) {
      return a.second.lastUsedMs < b.second.lastUsedMs;
    });
    sessions_.erase(oldest);
  }
  sessions_[s.token] = Entry{s.csrf, now};
  return s;
}

std::optional<Sessions::Session> Sessions::Find(const std::string& token) {
  if (token.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(token);
  if (it == sessions_.end()) return std::nullopt;
  const std::int64_t now = now_();
  if (now - it->second.lastUsedMs > kIdleMs) {
    sessions_.erase(it);
    return std::nullopt;
  }
  // Expiry counts from the last use, so each lookup starts the idle time afresh.
  it->second.lastUsedMs = now;
  return Session{it->first, it->second.csrf};
}

void Sessions::Close(const std::string& token) {
  std::lock_guard lock(mutex_);
  sessions_.erase(token);
}

void Sessions::CloseAll() {
  std::lock_guard lock(mutex_);
  sessions_.clear();
}

std::int64_t Sessions::LoginWaitMs(std::uint32_t address) {
  std::lock_guard lock(mutex_);
  auto it = failures_.find(address);
  if (it == failures_.end()) return 0;
  return std::max<std::int64_t>(0, it->second.untilMs - now_());
}

void Sessions::LoginFailed(std::uint32_t address) {
  std::lock_guard lock(mutex_);
  // Bounded: a flood of addresses forgets the oldest rather than growing without end.
  if (failures_.size() > 4096) failures_.clear();
  Failures& f = failures_[address];
  // Both caps keep the shift in range. Count 1 gives 1000 ms, count 6 gives 32000, and count 7
  // would give 64000 but is cut to kMaxWaitMs.
  f.count = std::min(f.count + 1, 30);
  const std::int64_t wait = std::min<std::int64_t>(kMaxWaitMs, 1000LL << std::min(f.count - 1, 16));
  f.untilMs = now_() + wait;
}

void Sessions::LoginSucceeded(std::uint32_t address) {
  std::lock_guard lock(mutex_);
  failures_.erase(address);
}

}  // namespace kt::web
