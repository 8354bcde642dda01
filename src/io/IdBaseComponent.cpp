/*
 * Calls InitComponent after construction, when overrides in derived classes are reached.
 */
#include "io/IdBaseComponent.h"

namespace portico {

void TIdBaseComponent::AfterConstruction() {
  TComponent::AfterConstruction();
  InitComponent();
}

String TIdBaseComponent::GetIdVersion() { return u"1.0.0"; }

}  // namespace portico
