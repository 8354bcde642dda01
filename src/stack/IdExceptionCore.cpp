#include "stack/IdExceptionCore.h"

#include "platform/Exception.h"

namespace portico {

EIdWinsockStubError::EIdWinsockStubError(uint32_t AWin32Error, const String& ATitle)
    : EIdException(ATitle), Win32Error(AWin32Error), Title(ATitle) {
  if (AWin32Error != 0) {
    Win32ErrorMessage = SysErrorMessage(AWin32Error);
    Message = ATitle + u": " + Win32ErrorMessage;
  }
}

}  // namespace portico
