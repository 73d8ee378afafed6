#pragma once
// The priority pair around time-critical serial writes.
namespace fw {

// Saves the process's and thread's priority, then raises both as far as the OS
// allows. One saved pair per thread (each station's link raises its own
// thread); a second Boost on the same thread overwrites it.
void BoostPriority();
// Thread first, then the process, back to the saved pair.
void RestorePriority();

}  // namespace fw
