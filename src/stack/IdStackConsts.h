// Socket handles, special results, time-outs, socket error numbers and the
// option numbers the engine passes through the stack.
#pragma once

#include <cstdint>

namespace portico {

// A socket as the operating system numbers it; Id_INVALID_SOCKET is none.
using TIdStackSocketHandle = uint32_t;
inline constexpr TIdStackSocketHandle Id_INVALID_SOCKET = 0xFFFFFFFFu;
inline constexpr int32_t Id_SOCKET_ERROR = -1;

// Time-outs in milliseconds: the I/O handler's configured value, and none.
inline constexpr int32_t IdTimeoutDefault = -1;
inline constexpr int32_t IdTimeoutInfinite = -2;

// Socket error numbers: the Windows Sockets numbers on every platform, so
// that LastError and the messages are the same everywhere.
enum : int32_t {
  Id_WSAEINTR = 10004,
  Id_WSAEBADF = 10009,
  Id_WSAEACCES = 10013,
  Id_WSAEFAULT = 10014,
  Id_WSAEINVAL = 10022,
  Id_WSAEMFILE = 10024,
  Id_WSAEWOULDBLOCK = 10035,
  Id_WSAEINPROGRESS = 10036,
  Id_WSAEALREADY = 10037,
  Id_WSAENOTSOCK = 10038,
  Id_WSAEDESTADDRREQ = 10039,
  Id_WSAEMSGSIZE = 10040,
  Id_WSAEPROTOTYPE = 10041,
  Id_WSAENOPROTOOPT = 10042,
  Id_WSAEPROTONOSUPPORT = 10043,
  Id_WSAESOCKTNOSUPPORT = 10044,
  Id_WSAEOPNOTSUPP = 10045,
  Id_WSAEPFNOSUPPORT = 10046,
  Id_WSAEAFNOSUPPORT = 10047,
  Id_WSAEADDRINUSE = 10048,
  Id_WSAEADDRNOTAVAIL = 10049,
  Id_WSAENETDOWN = 10050,
  Id_WSAENETUNREACH = 10051,
  Id_WSAENETRESET = 10052,
  Id_WSAECONNABORTED = 10053,
  Id_WSAECONNRESET = 10054,
  Id_WSAENOBUFS = 10055,
  Id_WSAEISCONN = 10056,
  Id_WSAENOTCONN = 10057,
  Id_WSAESHUTDOWN = 10058,
  Id_WSAETOOMANYREFS = 10059,
  Id_WSAETIMEDOUT = 10060,
  Id_WSAECONNREFUSED = 10061,
  Id_WSAELOOP = 10062,
  Id_WSAENAMETOOLONG = 10063,
  Id_WSAEHOSTDOWN = 10064,
  Id_WSAEHOSTUNREACH = 10065,
  Id_WSAENOTEMPTY = 10066,
  Id_WSANOTINITIALISED = 10093,
  Id_WSATYPE_NOT_FOUND = 10109,
  Id_WSAHOST_NOT_FOUND = 11001,
  Id_WSATRY_AGAIN = 11002,
  Id_WSANO_RECOVERY = 11003,
  Id_WSANO_DATA = 11004,
  Id_WSA_NOT_ENOUGH_MEMORY = 8,
};

// Socket types, protocols and shutdown directions: one numbering on both
// systems.
inline constexpr int32_t Id_SOCK_STREAM = 1;
inline constexpr int32_t Id_SOCK_DGRAM = 2;
inline constexpr int32_t Id_IPPROTO_IP = 0;
inline constexpr int32_t Id_IPPROTO_TCP = 6;
inline constexpr int32_t Id_IPPROTO_IPV6 = 41;
inline constexpr int32_t Id_TCP_NODELAY = 1;
inline constexpr int32_t Id_SD_Recv = 0;
inline constexpr int32_t Id_SD_Send = 1;
inline constexpr int32_t Id_SD_Both = 2;
// A listen backlog that asks for the system's own maximum: both systems
// take their limit for anything above it.
inline constexpr int32_t Id_SOMAXCONN = 0x7FFFFFFF;
// Address information for a numeric address only.
inline constexpr int32_t IdAI_NUMERICHOST = 4;

// Option levels and names differ between the systems; each backend checks
// its numbers against the system's own at compile time.
#ifdef _WIN32
inline constexpr int32_t Id_SOL_SOCKET = 0xFFFF;
inline constexpr int32_t Id_SO_REUSEADDR = 4;
inline constexpr int32_t Id_SO_KEEPALIVE = 8;
inline constexpr int32_t Id_SO_BROADCAST = 0x20;
inline constexpr int32_t Id_SO_TYPE = 0x1008;
inline constexpr int32_t Id_SO_LINGER = 0x0080;
inline constexpr int32_t Id_IP_TTL = 4;
inline constexpr int32_t Id_IPV6_UNICAST_HOPS = 4;
// Address reuse for rsOSDependent: off, because on Windows the option lets
// another socket take over a port that is in use.
inline constexpr int32_t Id_SO_REUSEADDR_OSDependent = 0;
#else
inline constexpr int32_t Id_SOL_SOCKET = 1;
inline constexpr int32_t Id_SO_REUSEADDR = 2;
inline constexpr int32_t Id_SO_KEEPALIVE = 9;
inline constexpr int32_t Id_SO_BROADCAST = 6;
inline constexpr int32_t Id_SO_TYPE = 3;
inline constexpr int32_t Id_SO_LINGER = 13;
inline constexpr int32_t Id_IP_TTL = 2;
inline constexpr int32_t Id_IPV6_UNICAST_HOPS = 16;
// Address reuse for rsOSDependent: on, because here the option only allows a
// bind over connections in TIME_WAIT; without it a stopped server could not
// listen on its port again for a minute.
inline constexpr int32_t Id_SO_REUSEADDR_OSDependent = 1;
#endif

}  // namespace portico
