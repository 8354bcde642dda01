#include "io/IdServerIOHandlerStack.h"

namespace portico {

TIdIOHandler* TIdServerIOHandlerStack::MakeClientIOHandler(TIdYarn* /*AYarn*/) { return IOHandlerSocketClass(); }

}  // namespace portico
