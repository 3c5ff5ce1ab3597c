#pragma once
// What differs between platforms: the window of --window, a plain top-level window of the picture's size that
// the receiving end renders into, and the processor time of the process.
#include <cstdint>

// Whether no other socket holds the UDP port on the loopback address, so that two calls on one machine never
// share a port. Where the platform cannot tell, every port counts as free.
bool LoopbackUdpPortFree(uint16_t port);
// Claims the ports from `base` for this process until it ends: false when another call on the machine holds
// them. Two calls that start together would otherwise both find the same ports free and bind them both.
bool ClaimPortBase(uint32_t base);

// Processor time the whole process has used so far, all threads together.
double ProcessCpuSeconds();

// The native window handle, or null where the platform has no such window.
void* OpenCallWindow(uint32_t width, uint32_t height);
// Runs the window's pending messages; called from the thread that opened it.
void PumpCallWindow();
void CloseCallWindow(void* window);
