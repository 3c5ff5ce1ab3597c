#pragma once
// What differs between platforms: the window of --window, a plain top-level window of the picture's size that
// the receiving end renders into, and the processor time of the process.
#include <cstdint>
#include <filesystem>
#include <string>

// Whether no other socket holds the UDP port on the loopback address, so that two calls on one machine never
// share a port. Where the platform cannot tell, every port counts as free.
bool LoopbackUdpPortFree(uint16_t port);
// Claims the ports from `base` for this process until it ends: false when another call on the machine holds
// them. Two calls that start together would otherwise both find the same ports free and bind them both.
bool ClaimPortBase(uint32_t base);

// The default folder of the engine's log files, the user's own: DefaultLogFolderName() in the temporary folder,
// made for the user alone when missing. False (with a reason) when it is there but is a link, not a folder or
// another user's: the logs name the peers, and another user's folder could hold links named as the log files.
const char* DefaultLogFolderName();
bool MakeOwnFolder(const std::filesystem::path& folder, std::string& reason);

// Processor time the whole process has used so far, all threads together.
double ProcessCpuSeconds();

// The native window handle, or null where the platform has no such window.
void* OpenCallWindow(uint32_t width, uint32_t height);
// Runs the window's pending messages; called from the thread that opened it.
void PumpCallWindow();
void CloseCallWindow(void* window);
