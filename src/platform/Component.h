// Components: objects that an owner frees, that tell each other when they are
// destroyed, and that know whether they are being designed or loaded.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Classes.h"

namespace portico {

enum class TOperation { opInsert, opRemove };

// State bits of a component (or'ed together). Nothing designs or streams
// components in this system, so csDesigning and csLoading are set only by
// SetDesigning and BeginLoading; code that tests them still behaves as it
// would for a component read from a stored form.
enum TComponentStateFlag : uint8_t {
  csLoading = 0x01,
  csDesigning = 0x02,
  csDestroying = 0x04,
};
using TComponentState = uint8_t;

// Ownership: a component created with an owner joins the owner's list and is
// freed by the owner, the owned ones in reverse order of joining. `delete` is
// Free at any time: the component leaves its owner first.
//
// Destruction notices: FreeNotification links two components both ways; when
// either is destroyed, the other receives Notification(it, opRemove) and the
// link is gone. An owner also receives Notification for every component that
// joins (opInsert) or leaves (opRemove) it, and passes every notification on
// to the components it owns.
//
// Destruction runs in this order, after the derived destructors: the state
// gets csDestroying (the owned components too), the linked components are
// told, the owned components are freed last first, and the component leaves
// its owner (which tells the owner and its other components). A Notification
// handler may compare the pointer it receives with the ones it keeps, but by
// then the component being destroyed is only a TComponent.
//
// A component and the components linked to it are used by one thread at a
// time.
class TComponent : public TPersistent {
public:
  explicit TComponent(TComponent* AOwner = nullptr);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* GetOwner() const { return FOwner; }
  // Kept as given: nothing here looks components up by name.
  String Name;

  int32_t GetComponentCount() const { return static_cast<int32_t>(FComponents.size()); }
  // Components[AIndex]; an index outside the list raises EListError.
  TComponent* GetComponent(int32_t AIndex) const;
  // The position in the owner's list, -1 without an owner.
  int32_t GetComponentIndex() const;

  TComponentState GetComponentState() const { return FComponentState; }

  // Takes AComponent over from its current owner (if any) as the last owned
  // component, then Notification(AComponent, opInsert).
  void InsertComponent(TComponent* AComponent);
  // AComponent leaves this owner (the caller now frees it), then
  // Notification(AComponent, opRemove). Does nothing for a component owned
  // by another.
  void RemoveComponent(TComponent* AComponent);

  // Links this component and AComponent: whichever is destroyed first is
  // reported to the other. Linking twice keeps one link.
  void FreeNotification(TComponent* AComponent);
  // Undoes FreeNotification, both ways.
  void RemoveFreeNotification(TComponent* AComponent);
  // Points VField at AValue, moving the link from the component it pointed
  // to onto the new one; Notification then clears the field when that goes.
  template <class T>
  void SetReference(T*& VField, T* AValue) {
    if (AValue == VField) return;
    if (VField != nullptr) RemoveFreeNotification(VField);
    VField = AValue;
    if (VField != nullptr) FreeNotification(VField);
  }

  // Marks this component (and, with ASetChildren, its owned components) as
  // being designed, or not.
  void SetDesigning(bool AValue, bool ASetChildren = true);
  // The stored-form bracket: BeginLoading sets csLoading on this component
  // and its owned ones; EndLoading calls Loaded on each of them (this one
  // first), which clears the flag.
  void BeginLoading();
  void EndLoading();

protected:
  // Told of components joining or leaving this one and of the destruction of
  // linked ones. Overrides drop their references and then call this one.
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  // Loading from a stored form has finished: clears csLoading. Overrides call
  // this one first.
  virtual void Loaded();

private:
  void Destroying();
  void RemoveLink(TComponent* AComponent);

  TComponent* FOwner = nullptr;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
  TComponentState FComponentState = 0;
};

}  // namespace portico
