// The socket I/O handler over the process-wide socket stack.
#pragma once

#include <cstdint>

#include "io/IdIOHandlerSocket.h"

namespace portico {

class TIdIOHandlerStack : public TIdIOHandlerSocket {
public:
  using TIdIOHandlerSocket::TIdIOHandlerSocket;

  // Takes in what waits on the socket first, which also notices a close by
  // the peer.
  bool Connected() override;
  void CheckForDisconnect(bool ARaiseExceptionIfDisconnected = true, bool AIgnoreBuffer = false) override;
  bool Readable(int32_t AMSec = IdTimeoutDefault) override;

protected:
  int32_t ReadDataFromSource(uint8_t* ABuffer, int32_t ALength) override;
  TIdNoWaitRead ReadDataFromSourceNoWait(uint8_t* ABuffer, int32_t ALength, int32_t& VCount) override;
  int32_t WriteDataToTarget(const uint8_t* ABuffer, int32_t ALength) override;
};

}  // namespace portico
