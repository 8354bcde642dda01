/*
 * Builds the exception texts, turns system error codes into EOSError, and converts the exception
 * in flight into a shared object that can outlive its catch block.
 */
#include "platform/Exception.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/Format.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace portico {

// Message is declared before FWhat and so is initialised first; FWhat must read Message because
// AMessage has been moved from.
Exception::Exception(String AMessage) : Message(std::move(AMessage)), FWhat(StringToUTF8(Message)) {}

Exception::~Exception() = default;

uint32_t GetLastOSError() {
#ifdef _WIN32
  return ::GetLastError();
#else
  return static_cast<uint32_t>(errno);
#endif
}

String SysErrorMessage(uint32_t AErrorCode) {
#ifdef _WIN32
  wchar_t* LBuf = nullptr;
  // With the allocate flag the system stores a pointer to its own buffer in LBuf, hence the cast
  // and the LocalFree. If the call fails, LBuf stays null and the text is empty.
  DWORD LLen = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                nullptr, AErrorCode, 0, reinterpret_cast<wchar_t*>(&LBuf), 0, nullptr);
  String LResult;
  if (LBuf != nullptr) {
    LResult.assign(reinterpret_cast<const Char*>(LBuf), LLen);
    ::LocalFree(LBuf);
  }
  return TrimRight(LResult);
#else
  char LBuf[256];
  // The GNU variant may return a static string instead of filling the buffer.
  const char* LText = strerror_r(static_cast<int>(AErrorCode), LBuf, sizeof(LBuf));
  return UTF8ToString(LText);
#endif
}

void RaiseLastOSError(uint32_t AErrorCode) {
  EOSError LError(Format(u"System Error.  Code: %d.\r\n%s", {AErrorCode, SysErrorMessage(AErrorCode)}));
  LError.ErrorCode = AErrorCode;
  throw LError;
}

void RaiseLastOSError() { RaiseLastOSError(GetLastOSError()); }

std::shared_ptr<Exception> CaptureCurrentException() {
  try {
    // Rethrows the current exception to sort it by type; with none being handled this would
    // terminate the program. The std::exception handler must follow the two more specific ones,
    // which derive from it.
    throw;
  } catch (const Exception& E) {
    return E.Clone();
  } catch (const std::bad_alloc&) {
    return std::make_shared<EOutOfMemory>(u"Out of memory");
  } catch (const std::exception& E) {
    return std::make_shared<Exception>(UTF8ToString(E.what()));
  } catch (...) {
    return std::make_shared<Exception>(u"Unknown exception");
  }
}

}  // namespace portico
