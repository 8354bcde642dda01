// Message texts of the TCP server and its threads.
#pragma once

#include "platform/String.h"

namespace portico {

inline constexpr StringView RSThreadTerminateAndWaitFor = u"Cannot call TerminateAndWaitFor on FreeAndTerminate threads";
inline constexpr StringView RSUnknownThreadName = u"IdThread (unknown)";

}  // namespace portico
