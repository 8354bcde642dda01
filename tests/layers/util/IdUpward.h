// A util header that reaches up into http: the layer check must name it.
#pragma once

#include "platform/String.h"
#include "http/IdCookie.h"
