/*
 * Composes the message of a socket library failure and keeps its code, system text and title as
 * separate fields.
 */
#include "stack/IdExceptionCore.h"

#include "platform/Exception.h"

namespace portico {

namespace {

// Code 0 means there is no system text to append.
String StubErrorMessage(uint32_t AWin32Error, const String& ATitle) {
  return AWin32Error != 0 ? ATitle + u": " + SysErrorMessage(AWin32Error) : ATitle;
}

}  // namespace

EIdWinsockStubError::EIdWinsockStubError(uint32_t AWin32Error, const String& ATitle)
    : EIdException(StubErrorMessage(AWin32Error, ATitle)),
      Win32Error(AWin32Error),
      Win32ErrorMessage(AWin32Error != 0 ? SysErrorMessage(AWin32Error) : String()),
      Title(ATitle) {}

}  // namespace portico
