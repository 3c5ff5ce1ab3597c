#pragma once
// The system's socket declarations, for the code that both systems share (the build picks this folder's
// copy or the POSIX one).
#include "udp_transport/windows/winsock.h"
