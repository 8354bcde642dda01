// An http header that includes only its own layer and those below: allowed.
#pragma once

#include "http/IdCookie.h"
#include "platform/String.h"
#include "util/IdURI.h"
