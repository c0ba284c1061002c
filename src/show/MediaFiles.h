#pragma once

// Which files the player plays for a number. No Qt: the web console's name checks use it.

namespace kt {

// Media for video number N, looked for in this order. The last four videos count only when none
// of the first three exists; stills come after every video.
inline constexpr const char* kMediaExtensions[] = {".mp4",  ".wmv", ".avi", ".mov", ".mkv",
                                                   ".webm", ".mpg", ".jpg", ".png"};
inline constexpr int kMaxVideoNumber = 255;

}  // namespace kt
