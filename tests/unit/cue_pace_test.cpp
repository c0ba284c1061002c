#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "video/CuePace.h"

namespace kt {
namespace {

using us = CuePace::us;

// What the screen shows for a cue whose player, resumed with the pace's lead, brings picture k
// (from the first after the kept ones) `take` after the resume plus k frames, `late[k]` more
// for a busy moment: the time each picture stays up.
std::vector<us> Shown(CuePace& pace, us frame, us take, const std::vector<us>& late = {}) {
  constexpr int kPaced = 3;
  pace.Begin(frame, kPaced);
  const us resumed = pace.Slot(kPaced) - pace.Lead();
  std::vector<us> at;
  for (int k = 0; k < kPaced; ++k) at.push_back(pace.Slot(k));
  bool ahead = true;
  us firstCame{};
  for (int k = kPaced; k < kPaced + 16; ++k) {
    const std::size_t i = static_cast<std::size_t>(k - kPaced);
    const us came = resumed + take + frame * (k - kPaced) + (i < late.size() ? late[i] : us(0));
    if (k == kPaced) firstCame = came;
    if (pace.Paces(k, ahead)) {
      ahead = came < pace.Slot(k);
      at.push_back(std::max(came, pace.Slot(k)));
    } else {
      at.push_back(came);
    }
  }
  pace.Learn(pace.Lead(), firstCame - pace.Slot(kPaced));
  std::vector<us> held;
  for (std::size_t i = 1; i < at.size(); ++i) held.push_back(at[i] - at[i - 1]);
  return held;
}

TEST(CuePace, EveryFrameOfACueStaysItsOwnTimeWhenThePlayerComesOnTimeOrAhead) {
  struct Case {
    const char* what;
    int fps;
    us take;  // what a resume takes, against the lead learned so far (0 at first)
  };
  const Case cases[] = {
      {"on time", 25, us(0)},
      {"ahead", 25, us(-6'000)},
      {"ahead at 60 fps", 60, us(-3'000)},
  };
  for (const Case& c : cases) {
    const us frame(1'000'000 / c.fps);
    CuePace pace;
    for (const us held : Shown(pace, frame, c.take)) {
      // Within 1 us of rounding; the timeline closes on the player's a twentieth of a frame a
      // picture, never with one short frame.
      EXPECT_GE(held, frame - frame / 20 - us(1)) << c.what;
      EXPECT_LE(held, frame + us(1)) << c.what;
    }
  }
}

TEST(CuePace, APictureThatComesLateEndsThePacingAndTheNextCuesResumeEarlier) {
  const us frame(40'000);
  CuePace pace;
  // A resume that takes 7 ms: the first cue's picture after the kept ones is late and shows when
  // it comes; from there the player's own schedule runs.
  const auto first = Shown(pace, frame, us(7'000));
  EXPECT_EQ(first[2], frame + us(7'000));
  for (std::size_t i = 3; i < first.size(); ++i) EXPECT_EQ(first[i], frame);
  // Learned: the next cue resumes 7 ms before, and comes out even.
  for (const us held : Shown(pace, frame, us(7'000))) EXPECT_EQ(held, frame);
  // One busy resume among five does not move the lead.
  for (int i = 0; i < 3; ++i) Shown(pace, frame, us(7'000));
  const us lead = pace.Lead();
  EXPECT_EQ(lead, us(7'000));
  Shown(pace, frame, lead + us(15'000));
  EXPECT_EQ(pace.Lead(), lead);
  // A picture late in the closing stretch shows when it comes: the first of the player's came 3 ms
  // ahead and was held to its time, the next 9 ms late on the player's schedule.
  const auto busy = Shown(pace, frame, us(4'000), {us(0), us(9'000)});
  EXPECT_EQ(busy[3], frame + us(9'000) - us(3'000));
}

TEST(CuePace, WhichPicturesGoByTheTimeline) {
  CuePace pace;
  pace.Begin(us(40'000), 3);
  struct Case {
    int k;
    bool cameAhead;
    bool paces;
  };
  const Case cases[] = {
      {1, false, true},
      {3, false, true},  // the cue's own frames always
      {4, true, true},
      {4, false, false},  // the player's while ahead
      {3 + CuePace::kClosing, true, true},
      {4 + CuePace::kClosing, true, false},  // then it's closed
  };
  for (const Case& c : cases) EXPECT_EQ(pace.Paces(c.k, c.cameAhead), c.paces) << c.k;
}

}  // namespace
}  // namespace kt
