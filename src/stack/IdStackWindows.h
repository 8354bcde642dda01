// The socket stack on Windows: Windows Sockets 2, loaded when the first
// stack is created and reached through slots bound on first use.
#pragma once

#ifdef _WIN32

#include "stack/IdStackBSDBase.h"

namespace portico {

class TIdStackWindows : public TIdStackBSDBase {
public:
  // Starts the socket library on first use; EIdStackInitializationFailed
  // with the reason when it cannot.
  TIdStackWindows();

  int32_t WSCloseSocket(TIdStackSocketHandle ASocket) override;
  int32_t WSRecv(TIdStackSocketHandle ASocket, void* ABuffer, int32_t ABufferLength, int32_t AFlags) override;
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
  bool SupportsIPv6() override;
  int32_t IOControl(TIdStackSocketHandle s, uint32_t cmd, uint32_t& arg) override;
  // Enabling sets the idle time and probe interval with the keep-alive
  // control call; disabling switches the option off.
  void SetKeepAliveValues(TIdStackSocketHandle ASocket, bool AEnabled, int32_t ATimeMS, int32_t AInterval) override;
  void SetSendTimeout(TIdStackSocketHandle ASocket, int32_t AMSec) override;
  int32_t WSGetLastError() override;
  void WSSetLastError(int32_t AErr) override;
  // The user behind a connection's other end is not told here
  // (NewPeerUserLookup gives none). The system's TCP table names the
  // process of each end, whose token names its user; but Wine lists a
  // loopback client's row with process 0, so such a lookup could not be
  // tested, and a check that fails closed would refuse everyone there.
};

// The socket error number for a result of the address-information functions
// (BSD numbering 1..11); other values already are socket error numbers.
int32_t GaiErrorToWSAError(int32_t AGaiError);

}  // namespace portico

#endif
