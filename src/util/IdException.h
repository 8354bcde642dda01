// The base of every exception the system raises itself.
#pragma once

#include "platform/Exception.h"

namespace portico {

PORTICO_DECLARE_EXCEPTION(EIdException, Exception)
// The ends of a conversation that are no failure of this side (a peer that
// closed); nothing treats them apart yet.
PORTICO_DECLARE_EXCEPTION(EIdSilentException, EIdException)

}  // namespace portico
