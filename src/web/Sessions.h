#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kt::web {

// Logged-in browsers and the login throttle. Thread-safe: the server's threads share it.
class Sessions {
 public:
  using NowMs = std::function<std::int64_t()>;
  explicit Sessions(NowMs now);

  struct Session {
    std::string token;  // the cookie
    std::string csrf;   // sent back with every change
  };
  Session Open();
  // The session of this cookie, refreshed; nothing when unknown or expired.
  std::optional<Session> Find(const std::string& token);
  void Close(const std::string& token);
  void CloseAll();

  // Milliseconds this address must still wait before it may try a password again; 0: it may.
  std::int64_t LoginWaitMs(std::uint32_t address);
  // A wrong password doubles the wait (1 s, 2 s, 4 s ... 60 s); a right one clears it.
  void LoginFailed(std::uint32_t address);
  void LoginSucceeded(std::uint32_t address);

  static constexpr std::int64_t kIdleMs = 12LL * 3600 * 1000;
  static constexpr std::size_t kMaxSessions = 64;
  static constexpr std::int64_t kMaxWaitMs = 60'000;

 private:
  struct Entry {
    std::string csrf;
    std::int64_t lastUsedMs = 0;
  };
  struct Failures {
    int count = 0;
    std::int64_t untilMs = 0;
  };
  NowMs now_;
  std::mutex mutex_;
  std::map<std::string, Entry> sessions_;
  std::map<std::uint32_t, Failures> failures_;
};

}  // namespace kt::web
