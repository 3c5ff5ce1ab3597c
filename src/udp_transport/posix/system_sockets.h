#pragma once
// The system's socket declarations, for the code that both systems share (the build picks this folder's
// copy or the Windows one).
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
