#pragma once

namespace kt::web {

// Names the calling thread and lowers it below playback (a nice value of 10), for the console's
// request handling, which must stay quick for the page. Nothing where the system gives threads
// no priorities of their own.
void LowerThisThread(const char* name);

// From now on the calling thread runs at the lowest nice value (19) and its disk transfers wait
// behind everyone else's (idle I/O class): for heavy work (uploads, the live thumbnail). There is
// no way back without privileges, so the thread keeps it for good; IdleForGood tells whether it
// was lowered so.
void IdleFromNowOn();
bool IdleForGood();

// For a child process (ffmpeg, ffprobe), from inside it between fork and exec: the idle I/O
// class. Its processor priority stays that of the request thread that started it: a child is a
// short burst of work a page waits for, and on a busy machine a lower one left it unfinished.
void IdleIoChild();

// This process's processor time in seconds and resident memory in bytes (0 where unknown).
double ProcessCpuSeconds();
unsigned long long ProcessResidentBytes();

}  // namespace kt::web
