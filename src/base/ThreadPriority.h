#pragma once

namespace kt {

// How a thread was raised above the rest of the program.
enum class ThreadRaise {
  None,      // not permitted: it stays as it was
  Nice,      // a lower nice value (RLIMIT_NICE or CAP_SYS_NICE)
  RealTime,  // SCHED_FIFO at a low priority (RLIMIT_RTPRIO or CAP_SYS_NICE)
};

// Raises the calling thread (the network readers, the UI thread, the video presenter) so that a
// desk's packet is taken, or a picture put on screen, as soon as it is due, however busy decoding
// keeps the machine: real time where permitted, else the lowest nice value permitted down
// to -10, else nothing (silently). Asks for nothing it may not have. Threads it starts afterwards
// start at the normal priority (SCHED_RESET_ON_FORK): libvlc's decoders, started from the UI
// thread, must not take its priority with them.
ThreadRaise RaiseThisThread();

// As RaiseThisThread, for a thread that another raised thread wakes (the UI thread hands the video
// presenter its pictures): where the raise is only a nice value, the thread is also made a batch
// thread (SCHED_BATCH, the nice value kept), whose wake-ups never take the processor from the
// thread running there; it runs on an idle processor or at the scheduler's next tick. Else, woken
// on the waker's processor, it would stop the waker until its own work is done.
ThreadRaise RaiseThisThreadBehindWaker();

// For such a thread, which also waits for times of its own (a picture due): while `preempt`, a
// batch thread is a normal one again, so that the wake-up at its time takes a processor at once
// (from a thread of lower priority) rather than at the next tick. Nothing for a real-time thread.
void LetThisThreadPreempt(bool preempt);

}  // namespace kt
