// The socket stack on Linux: the C library's socket functions, linked
// directly, with the system's error codes mapped onto the Windows Sockets
// numbers so that LastError and every message match the Windows build.
#pragma once

#ifndef _WIN32

#include "stack/IdStackBSDBase.h"

namespace portico {

class TIdStackLinux : public TIdStackBSDBase {
public:
  TIdStackLinux() = default;

  int32_t WSCloseSocket(TIdStackSocketHandle ASocket) override;
  int32_t WSRecv(TIdStackSocketHandle ASocket, void* ABuffer, int32_t ABufferLength, int32_t AFlags) override;
  // recv with MSG_DONTWAIT.
  int32_t ReceiveNoWait(TIdStackSocketHandle ASocket, void* ABuffer, int32_t ALength, int32_t& VCount) override;
  int32_t WSSend(TIdStackSocketHandle ASocket, const void* ABuffer, int32_t ABufferLength, int32_t AFlags) override;
  int32_t WSShutdown(TIdStackSocketHandle ASocket, int32_t AHow) override;
  void WSInterrupt(TIdStackSocketHandle ASocket) override;
  TIdStackSocketHandle WSSocket(int32_t AFamily, int32_t AStruct, int32_t AProtocol, bool AOverlapped = false) override;
  int32_t WSBind(TIdStackSocketHandle ASocket, const TIdSockAddr& AAddr, int32_t ALength) override;
  int32_t WSConnect(TIdStackSocketHandle ASocket, const TIdSockAddr& AAddr, int32_t ALength) override;
  int32_t WSListen(TIdStackSocketHandle ASocket, int32_t ABackLog) override;
  TIdStackSocketHandle WSAccept(TIdStackSocketHandle ASocket, TIdSockAddr& VAddr, int32_t& VLength) override;
  int32_t WSGetSockName(TIdStackSocketHandle ASocket, TIdSockAddr& VAddr, int32_t& VLength) override;
  int32_t WSGetPeerName(TIdStackSocketHandle ASocket, TIdSockAddr& VAddr, int32_t& VLength) override;
  int32_t WSPoll(TIdPollItem* AItems, int32_t ACount, int32_t ATimeout) override;
  int32_t WSGetAddrInfo(const String& AHost, int32_t AFamily, int32_t AFlags, TIdSockAddr& VAddr,
                        int32_t& VLength) override;
  int32_t WSGetNameInfo(const TIdSockAddr& AAddr, int32_t ALength, String& VHost) override;
  using TIdStackBSDBase::GetSocketOption;
  using TIdStackBSDBase::SetSocketOption;
  void GetSocketOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName, void* AOptVal,
                       int32_t& AOptLen) override;
  void SetSocketOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName, const void* AOptVal,
                       int32_t AOptLen) override;
  uint16_t WSGetServByName(const String& AServiceName) override;
  void AddServByPortToList(uint16_t APortNumber, TStrings& AAddresses) override;
  void SetBlocking(TIdStackSocketHandle ASocket, bool ABlocking) override;

  String ReadHostName() override;
  int32_t IOControl(TIdStackSocketHandle s, uint32_t cmd, uint32_t& arg) override;
  // Keep-alive with its idle time and probe interval (whole seconds, at
  // least one).
  void SetKeepAliveValues(TIdStackSocketHandle ASocket, bool AEnabled, int32_t ATimeMS, int32_t AInterval) override;
  void SetSendTimeout(TIdStackSocketHandle ASocket, int32_t AMSec) override;
  int32_t WSGetLastError() override;
  void WSSetLastError(int32_t AErr) override;
  // Each question is one exact lookup in the kernel's socket tables
  // (NETLINK_SOCK_DIAG), IPv4 and IPv6 (IPv4-mapped addresses too), on a
  // socket the lookup keeps.
  std::unique_ptr<TIdPeerUserLookup> NewPeerUserLookup() override;
};

// The Windows Sockets number for an errno value, and for a getaddrinfo
// result; the errno for a Windows Sockets number (the first that maps onto
// it). Values without a counterpart pass unchanged.
int32_t ErrnoToWSAError(int32_t AErrno);
int32_t GaiErrorToWSAError(int32_t AGaiError);
int32_t WSAErrorToErrno(int32_t AErr);

}  // namespace portico

#endif
