// The base of every long-lived object of the engine.
#pragma once

#include "platform/Component.h"

namespace portico {

// Construction: the defaults of a component are set in InitComponent, never in
// a constructor. Components are created with Create<T>(AOwner), which runs
// InitComponent once the whole object exists, so each override runs in the
// most derived class, base part first, exactly once. A constructor only
// passes the owner on (inherit the base constructor); objects that must exist
// before InitComponent runs are members with their own constructors.
class TIdBaseComponent : public TComponent {
public:
  explicit TIdBaseComponent(TComponent* AOwner = nullptr) : TComponent(AOwner) {}

  void AfterConstruction() override;

  // The engine's own version text.
  static String GetIdVersion();

protected:
  // Sets the defaults. Overrides call the inherited one first.
  virtual void InitComponent() {}
};

}  // namespace portico
