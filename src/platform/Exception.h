// Exception base of the whole system and the platform's own errors.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "platform/String.h"

namespace portico {

class Exception : public std::exception {
public:
  explicit Exception(String AMessage);
  Exception(const Exception&) = default;
  // The message is fixed at construction (what() is built from it then), so
  // an exception is copied, never assigned.
  Exception& operator=(const Exception&) = delete;
  ~Exception() override;

  // The message in UTF-8, built once by the constructor: threads that read
  // one stored exception read the same text and change nothing.
  const char* what() const noexcept override { return FWhat.c_str(); }

  // Every class name of the hierarchy, for messages and for the exception
  // events that report a class.
  virtual String ClassName() const { return u"Exception"; }
  // A copy of the most derived object, so a caught exception can be kept
  // (inner exceptions, hand-over between threads).
  virtual std::shared_ptr<Exception> Clone() const { return std::make_shared<Exception>(*this); }
  // Throws the most derived type.
  [[noreturn]] virtual void Raise() const { throw *this; }

  const String Message;
  // The exception being handled when this one was raised, if any.
  std::shared_ptr<Exception> InnerException;

private:
  const std::string FWhat;
};

// Declares a class derived from a parent exception with its own ClassName,
// Clone and Raise, so the most derived type survives copying and rethrowing.
#define PORTICO_EXCEPTION_BODY(AName, AParent)                                         \
public:                                                                                \
  using AParent::AParent;                                                              \
  String ClassName() const override { return u## #AName; }                             \
  std::shared_ptr<Exception> Clone() const override { return std::make_shared<AName>(*this); } \
  [[noreturn]] void Raise() const override { throw *this; }

#define PORTICO_DECLARE_EXCEPTION(AName, AParent)                                      \
  class AName : public AParent {                                                       \
    PORTICO_EXCEPTION_BODY(AName, AParent)                                             \
  };

PORTICO_DECLARE_EXCEPTION(EConvertError, Exception)   // text that is not a number or date
PORTICO_DECLARE_EXCEPTION(EListError, Exception)      // index outside a list
PORTICO_DECLARE_EXCEPTION(EAbstractError, Exception)  // an operation a class does not supply
PORTICO_DECLARE_EXCEPTION(EStreamError, Exception)
PORTICO_DECLARE_EXCEPTION(EFOpenError, EStreamError)  // a file that cannot be opened
PORTICO_DECLARE_EXCEPTION(EOutOfMemory, Exception)

// An operating-system call failed; ErrorCode is the system's own number
// (GetLastError on Windows, errno elsewhere).
class EOSError : public Exception {
  PORTICO_EXCEPTION_BODY(EOSError, Exception)
  uint32_t ErrorCode = 0;
};

// The calling thread's last operating-system error code.
uint32_t GetLastOSError();
// The system's text for an error code.
String SysErrorMessage(uint32_t AErrorCode);
// Raises EOSError "System Error.  Code: %d.\r\n%s" for the code.
[[noreturn]] void RaiseLastOSError(uint32_t AErrorCode);
[[noreturn]] void RaiseLastOSError();

// Turns whatever is being handled (inside a catch block) into an Exception:
// system exceptions are kept, std::bad_alloc becomes EOutOfMemory, other
// std::exceptions and unknown throws become a plain Exception.
std::shared_ptr<Exception> CaptureCurrentException();

}  // namespace portico
