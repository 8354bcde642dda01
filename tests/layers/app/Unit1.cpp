// The window's logic reaching below the HTTP server: the check must name line 3 only.
#include "http/IdCookie.h"
#include "util/IdURI.h"
#include "platform/String.h"
