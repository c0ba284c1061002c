// A sync group over real sockets: three players on loopback addresses of their own find one
// leader, lock to it, hand the lead on when it goes, and shrug off datagrams that are not theirs.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "sync/GroupLink.h"

namespace kt::sync {
namespace {

in_addr Ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a;
}

bool WaitFor(const std::function<bool()>& done, int seconds = 20) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

std::uint16_t FreePort() {
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

TEST(GroupLink, ThreePlayersLockHandTheLeadOnAndRefuseStrangers) {
  const std::uint16_t port = FreePort();
  const char* ips[] = {"127.0.0.11", "127.0.0.12", "127.0.0.13"};
  std::vector<std::unique_ptr<GroupLink>> links;
  for (int i = 0; i < 3; ++i) {
    LinkSettings s;
    s.group = 4;
    s.port = port;
    s.bind = Ip(ips[i]);
    for (const char* ip : ips) s.to.push_back(Ip(ip));
    s.member = 100 + static_cast<std::uint64_t>(i);
    links.push_back(std::make_unique<GroupLink>());
    std::string error;
    ASSERT_TRUE(links.back()->Start(s, &error)) << error;
  }
  const auto all = [&](auto&& f) {
    for (auto& l : links)
      if (l->Running() && !f(*l)) return false;
    return true;
  };
  ASSERT_TRUE(WaitFor([&] {
    return all([](GroupLink& l) { return l.Current().locked && l.Current().leader == 100u; });
  }));
  // One machine's clock: the group's times agree closely at one moment.
  const auto spread = [&] {
    const std::int64_t now = GroupLink::NowUs();
    std::int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (auto& l : links) {
      if (!l->Running()) continue;
      lo = std::min(lo, l->GroupTimeAt(now));
      hi = std::max(hi, l->GroupTimeAt(now));
    }
    return hi - lo;
  };
  EXPECT_LT(spread(), 2000);

  // A stranger's datagrams: counted and dropped.
  const int raw = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr = Ip(ips[1]);
  const char junk[] = "KT-SYNC\0\x01\x09 garbage";
  for (int i = 0; i < 10; ++i)
    ::sendto(raw, junk, sizeof junk, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(raw);
  EXPECT_TRUE(WaitFor([&] { return links[1]->Current().refused == 10; }));

  // What a member plays reaches the others; a member outside the allow list is not heard.
  const kt::sync::Run run{9, false, true, 123'456'789, 30'000'000};
  links[2]->SetAllow([&](in_addr a) { return a.s_addr != Ip(ips[1]).s_addr; });
  links[1]->SetRun(run);
  ASSERT_TRUE(WaitFor([&] {
    const auto runs = links[0]->Runs();
    return runs.count(101) && runs.at(101).run == run;
  }));
  const auto refused = links[2]->Current().refused;
  EXPECT_TRUE(WaitFor([&] { return links[2]->Current().refused > refused; }));
  EXPECT_FALSE(links[2]->Runs().count(101) && links[2]->Runs().at(101).run == run);
  links[2]->SetAllow(nullptr);

  links[0]->Stop();
  ASSERT_TRUE(WaitFor([&] {
    return all([](GroupLink& l) { return l.Current().leading || l.Current().leader == 101u; });
  }));
  EXPECT_TRUE(links[1]->Current().leading);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LT(spread(), 2000);
  for (auto& l : links) {
    if (!l->Running()) continue;
    EXPECT_EQ(l->Current().steps, 0);
  }
}

}  // namespace
}  // namespace kt::sync
