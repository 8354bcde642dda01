// Message texts of the protocol and address helpers.
#pragma once

#include "platform/String.h"

namespace portico {

// URI rebuilding
inline constexpr StringView RSURINoProto = u"Protocol field is empty";
inline constexpr StringView RSURINoHost = u"Host field is empty";

// Address text
inline constexpr StringView RSInvalidIPv6Address = u"%s is not a valid IPv6 address";

}  // namespace portico
