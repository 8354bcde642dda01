/*
 * Makes client handlers with the same factory that Accept uses.
 */
#include "io/IdServerIOHandlerStack.h"

namespace portico {

std::unique_ptr<TIdIOHandler> TIdServerIOHandlerStack::MakeClientIOHandler(TIdYarn* /*AYarn*/) {
  return IOHandlerSocketClass();
}

}  // namespace portico
