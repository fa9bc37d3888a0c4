// The stand-in's millisecond clock, beyond what GetTickCount answers.
#pragma once

namespace winshim {

// A test drives the clock by hand: nothing moves it while a thread sleeps.
bool ClockIsReplaced();

}  // namespace winshim
