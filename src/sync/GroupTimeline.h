/*
 * Each call takes its times on this machine's clock, turns them into group time through the link
 * and hands them to the run lock, which holds the run and makes the decisions. Clip positions pass
 * through unchanged. The link in turn carries the lock's own run to the other members and keeps
 * what they sent, so `Listen` has to come before `Judge` for their latest starts to count.
 */
#pragma once

// A sync group's place for the running clip: the group's time from its link, the place from the
// runs the players announce (`RunLock`), on this machine's time.

#include "sync/GroupLink.h"
#include "sync/RunLock.h"
#include "sync/Timeline.h"

namespace kt::sync {

class GroupTimeline : public Timeline {
 public:
  explicit GroupTimeline(GroupLink& link) : link_(link) {}

  bool Locked(std::int64_t) const override { return link_.Current().locked; }
  void Started(std::uint16_t clip, std::int64_t lengthUs, bool looping, bool loopRestart,
               std::int64_t originUs) override {
    // The start is stored as group time, so a later change in the link's clock estimate does not
    // move it.
    lock_.Started(clip, lengthUs, looping, loopRestart, link_.GroupTimeAt(originUs));
  }
  void Anchored(std::int64_t originUs) override { lock_.Anchored(link_.GroupTimeAt(originUs)); }
  void SetPaused(bool paused, std::int64_t positionUs, std::int64_t nowUs) override {
    lock_.SetPaused(paused, positionUs, link_.GroupTimeAt(nowUs));
  }
  void SetLooping(bool looping) override { lock_.SetLooping(looping); }
  void Stopped() override { lock_.Stopped(); }
  bool Running() const override { return lock_.Running(); }
  bool Looping() const override { return lock_.Own().looping; }
  void Announce() override { link_.SetRun(lock_.Own()); }
  void Listen() override {
    // Each run keeps the time it was heard, so listening again does not renew it: one heard 1.2 s
    // ago is past the lock's 1 s limit and is ignored.
    for (const auto& [member, heard] : link_.Runs())
      lock_.Heard(member, heard.run, link_.GroupTimeAt(heard.atUs));
  }

  std::optional<std::int64_t> Target(std::int64_t nowUs) const override {
    return lock_.Target(link_.GroupTimeAt(nowUs));
  }
  std::int64_t ErrorTo(std::int64_t positionUs, std::int64_t targetUs) const override {
    return lock_.ErrorTo(positionUs, targetUs);
  }
  ClipAction Judge(std::int64_t positionUs, std::int64_t nowUs) override {
    return lock_.Judge(positionUs, link_.GroupTimeAt(nowUs));
  }
  bool FarOff(std::int64_t positionUs, std::int64_t nowUs) const override {
    return lock_.FarOff(positionUs, link_.GroupTimeAt(nowUs));
  }
  std::optional<std::int64_t> UntilRestart(std::int64_t nowUs) const override {
    return lock_.UntilRestart(link_.GroupTimeAt(nowUs));
  }
  std::int64_t LastErrorUs() const override { return lock_.LastErrorUs(); }
  std::int64_t TimeAt(std::int64_t nowUs) const override { return link_.GroupTimeAt(nowUs); }
  double Slow() const override { return RunLock::kSlow; }

 private:
  // Not owned: the link must outlive this object.
  GroupLink& link_;
  RunLock lock_;
};

}  // namespace kt::sync
