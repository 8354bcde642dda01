#include "io/IdBaseComponent.h"

void TIdBaseComponent::AfterConstruction() {
  TComponent::AfterConstruction();
  InitComponent();
}

String TIdBaseComponent::GetIdVersion() { return u"1.0.0"; }
