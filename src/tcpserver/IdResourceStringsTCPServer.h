// Message texts of the TCP server and its threads.
#pragma once

#include "platform/String.h"

namespace portico {

inline constexpr StringView RSThreadTerminateAndWaitFor = u"Cannot call TerminateAndWaitFor on FreeAndTerminate threads";
inline constexpr StringView RSUnknownThreadName = u"IdThread (unknown)";
inline constexpr StringView RSchedMaxThreadEx = u"The maximum number of threads for this scheduler is exceeded.";
inline constexpr StringView RSThreadSchedulerThreadRequired = u"Thread must be specified for the scheduler.";
inline constexpr StringView RSTCPServerSchedulerAlreadyActive = u"Cannot change the scheduler while the server is Active.";
// Raised by SetSameUserPeersOnly when the option is turned on, not when it is turned off.
inline constexpr StringView RSTCPServerPeerUserNotSupported =
    u"Checking the user of a connection's peer is not supported on this system.";
// Formatted with the owner's name.
inline constexpr StringView RSSchedulerThreadName = u"%s User";
// There is no space before the word: a server named Web gets WebScheduler.
inline constexpr StringView RSSchedulerName = u"%sScheduler";
// Takes the server's name and the binding's index plus one, so the first binding of Web gives Web
// Listener #1.
inline constexpr StringView RSListenerThreadName = u"%s Listener #%d";

}  // namespace portico
