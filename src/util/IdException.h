// The base of every exception the system raises itself.
#pragma once

#include "platform/Exception.h"

namespace portico {

PORTICO_DECLARE_EXCEPTION(EIdException, Exception)

}  // namespace portico
