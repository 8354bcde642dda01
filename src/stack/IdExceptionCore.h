// The exceptions of the socket stack and of socket handles.
#pragma once

#include <cstdint>

#include "util/IdException.h"

namespace portico {

// A failing socket call; LastError is the Windows Sockets error number.
class EIdSocketError : public EIdException {
  PORTICO_EXCEPTION_BODY(EIdSocketError, EIdException)
  EIdSocketError(int32_t AErr, String AMsg) : EIdException(std::move(AMsg)), LastError(AErr) {}
  int32_t LastError = 0;
};
PORTICO_DECLARE_EXCEPTION(EIdNotASocket, EIdSocketError)

PORTICO_DECLARE_EXCEPTION(EIdStackError, EIdException)
PORTICO_DECLARE_EXCEPTION(EIdIPVersionUnsupported, EIdStackError)
PORTICO_DECLARE_EXCEPTION(EIdStackInitializationFailed, EIdStackError)
PORTICO_DECLARE_EXCEPTION(EIdStackSetSizeExceeded, EIdStackError)
PORTICO_DECLARE_EXCEPTION(EIdInvalidServiceName, EIdException)

// The peer closed while more data was needed, or a wait found the socket
// already closed.
PORTICO_DECLARE_EXCEPTION(EIdConnClosedGracefully, EIdSilentException)

PORTICO_DECLARE_EXCEPTION(EIdSocketHandleError, EIdException)
PORTICO_DECLARE_EXCEPTION(EIdInvalidPortRange, EIdSocketHandleError)
PORTICO_DECLARE_EXCEPTION(EIdCanNotBindPortInRange, EIdSocketHandleError)
PORTICO_DECLARE_EXCEPTION(EIdCouldNotBindSocket, EIdSocketHandleError)
PORTICO_DECLARE_EXCEPTION(EIdCannotSetIPVersionWhenConnected, EIdSocketHandleError)

// The socket library could not be loaded, or a function of it not bound.
class EIdWinsockStubError : public EIdException {
  PORTICO_EXCEPTION_BODY(EIdWinsockStubError, EIdException)
  // ATitle is already formatted; with a non-zero code the message is the
  // title, ": " and the system's text for the code.
  EIdWinsockStubError(uint32_t AWin32Error, const String& ATitle);
  uint32_t Win32Error = 0;
  String Win32ErrorMessage;
  String Title;
};

// The I/O layer.
PORTICO_DECLARE_EXCEPTION(EIdClosedSocket, EIdException)
PORTICO_DECLARE_EXCEPTION(EIdNotConnected, EIdException)
PORTICO_DECLARE_EXCEPTION(EIdReadTimeout, EIdException)
PORTICO_DECLARE_EXCEPTION(EIdReadLnMaxLineLengthExceeded, EIdException)
PORTICO_DECLARE_EXCEPTION(EIdReadLnWaitMaxAttemptsExceeded, EIdException)
PORTICO_DECLARE_EXCEPTION(EIdMaxCaptureLineExceeded, EIdException)
PORTICO_DECLARE_EXCEPTION(EIdTCPConnectionError, EIdException)
PORTICO_DECLARE_EXCEPTION(EIdObjectTypeNotSupported, EIdTCPConnectionError)
PORTICO_DECLARE_EXCEPTION(EIdNoDataToRead, EIdTCPConnectionError)
PORTICO_DECLARE_EXCEPTION(EIdFileNotFound, EIdTCPConnectionError)
PORTICO_DECLARE_EXCEPTION(EIdIOHandler, EIdException)
PORTICO_DECLARE_EXCEPTION(EIdIOHandlerRequiresLargeStream, EIdIOHandler)
PORTICO_DECLARE_EXCEPTION(EIdIOHandlerStreamDataTooLarge, EIdIOHandler)

}  // namespace portico
