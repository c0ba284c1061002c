#pragma once

namespace kt {

// How the network reader thread was raised above the rest of the program.
enum class ReaderRaise {
  None,      // not permitted: it stays as it was
  Nice,      // a lower nice value (RLIMIT_NICE or CAP_SYS_NICE)
  RealTime,  // SCHED_FIFO at a low priority (RLIMIT_RTPRIO or CAP_SYS_NICE)
};

// Raises the calling thread so that a desk's packet is read as soon as it comes, however busy
// decoding keeps the machine: real-time where permitted, else the lowest nice value permitted down
// to -10, else nothing (silently). Asks for nothing it may not have.
ReaderRaise RaiseReaderThread();

}  // namespace kt
