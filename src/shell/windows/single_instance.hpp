#pragma once
// One copy per user: a named mutex keyed by the application identifier. A
// second copy hands its command line and working folder to the first one's
// window by WM_COPYDATA and ends.

#include <windows.h>

namespace sorvik {

// Marks a WM_COPYDATA as a second start's hand-over.
inline constexpr ULONG_PTR second_start_tag = 0x534F5256;  // "SORV"

// Takes the guard for this process, or, when another copy holds it, hands
// this start over to that copy's window (if it has one yet) and answers
// false: the caller then ends with status 0 before anything else starts.
// The guard is held until the process ends. Runs on the main thread.
bool become_the_only_copy();

}  // namespace sorvik
