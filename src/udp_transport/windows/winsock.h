#pragma once
// Winsock before windows.h, and the QoS headers after both.
#include <winsock2.h>
// after winsock2.h
#include <ws2tcpip.h>
// after ws2tcpip.h
#include <windows.h>
// after windows.h
#include <mswsock.h>
#include <qos.h>
#include <qossp.h>
#include <traffic.h>
