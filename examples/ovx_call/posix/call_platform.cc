// Only Windows has the window of --window.
#include <ctime>

#include "call_platform.h"

// clock() counts the processor time of every thread of the process here.
double ProcessCpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

void* OpenCallWindow(uint32_t, uint32_t) { return nullptr; }
void PumpCallWindow() {}
void CloseCallWindow(void*) {}
