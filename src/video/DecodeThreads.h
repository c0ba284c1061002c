#pragma once

// How many threads decode a clip. Qt-free, so that the choice is tested on its own.

#include <cstdint>

namespace kt {

// What the choice needs to know of a clip's video track; zeros when it is not known.
struct ClipShape {
  int width = 0;
  int height = 0;
  double fps = 0;
  bool heavyCodec = false;  // HEVC, VP9, AV1: about twice H.264's work per pixel
};

// One thread for what one decodes with room to spare: more hold a frame back each before the
// first picture, and a cue would wait for that. Bigger or faster clips get as many as they need to
// keep up, at most one per core. An unknown clip gets one.
int DecodingThreads(const ClipShape& clip, int cores);
// Whether the clip's threads keep up with it on this many cores: an unknown clip is taken to.
bool DecodesInTime(const ClipShape& clip, int cores);
// Whether the clip needs more than these cores decode at full speed (DecodingThreads leaves each
// thread half of that as a margin): it is played passing over the frames nothing else refers to
// from its start (VlcDeck). One short of that is watched while it plays (PaceWatch).
bool BeyondCores(const ClipShape& clip, int cores);
// The CPUs this process may run on, which a show PC's taskset or cpuset may hold to a few of the
// machine's; at least 1.
int UsableCores();

}  // namespace kt
