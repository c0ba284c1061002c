#pragma once

namespace kt::web {

// Lowers the calling thread below the playback threads (a nice value of 10 where the system
// gives threads priorities of their own; nothing elsewhere).
void LowerThisThread();

// This process's processor time in seconds and resident memory in bytes (0 where unknown).
double ProcessCpuSeconds();
unsigned long long ProcessResidentBytes();

}  // namespace kt::web
