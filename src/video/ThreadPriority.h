#pragma once

#include <functional>

namespace kt {

// How much lower than the picture's caller libvlc's threads run: a desk's change must never wait
// for a core behind a decoder. The decoders still get every core that control leaves idle.
constexpr int kDecodingNiceSteps = 5;

// Runs `call` on a short-lived thread whose nice value is `steps` above the caller's, and returns
// once it has run. Threads that `call` starts inherit that nice value; so libvlc_media_player_play
// made from here lowers the input, decoding and output threads it creates. Where the system has
// no per-thread nice value it simply runs `call`.
void RunLowered(int steps, const std::function<void()>& call);

// The calling thread's nice value (0 where unknown).
int ThisThreadNice();

}  // namespace kt
