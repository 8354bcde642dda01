/*
 * Runs InitComponent from AfterConstruction rather than from a constructor, so derived overrides
 * are reached.
 */
#include "util/IdBaseComponent.h"

namespace portico {

void TIdBaseComponent::AfterConstruction() {
  TComponent::AfterConstruction();
  InitComponent();
}

String TIdBaseComponent::GetIdVersion() { return u"" PORTICO_VERSION; }

}  // namespace portico
