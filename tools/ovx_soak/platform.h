#pragma once
// What the soak needs of the platform: the resident memory of the process and windows for the render handles.
#include <cstdint>

// Resident memory of the process in KiB, 0 where it cannot be read.
uint64_t ResidentKib();

// A native window handle for render handle number `index` (0..count-1 of one run), made on the calling thread
// and hidden. Where there is no window system, a distinct token that the windowless render modes take.
void* SoakWindow(int index);
// Runs the pending messages of the windows; called from the thread that made them.
void PumpSoakWindows();
void CloseSoakWindows();

// The render modes worth trying on this platform.
const int32_t* SoakRenderModes(int* count);
