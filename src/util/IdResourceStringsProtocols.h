// Message texts of the protocol helpers.
#pragma once

#include "platform/String.h"

namespace portico {

// URI rebuilding
inline constexpr StringView RSURINoProto = u"Protocol field is empty";
inline constexpr StringView RSURINoHost = u"Host field is empty";

}  // namespace portico
