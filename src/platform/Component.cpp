/*
 * Maintains a tree of owned components and, beside it, a symmetric graph of destruction links.
 * Joining, leaving and destruction all end in the virtual Notification, which passes the news down
 * the tree. Because handlers may change either structure, lists are updated before a handler runs
 * and the loops that call handlers re-read the size of the list.
 */
#include "platform/Component.h"

#include <algorithm>

#include "platform/Exception.h"
#include "platform/Format.h"

namespace portico {

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner != nullptr) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Marks the whole subtree first, so handlers called below already see csDestroying on the owned
  // components.
  Destroying();
  // Each pass unlinks before it notifies, so a handler that unlinks or links
  // again cannot make this loop visit a stale entry.
  while (!FFreeNotifies.empty()) {
    TComponent* LLinked = FFreeNotifies.back();
    RemoveFreeNotification(LLinked);
    LLinked->Notification(this, TOperation::opRemove);
  }
  while (!FComponents.empty()) {
    TComponent* LOwned = FComponents.back();
    FComponents.pop_back();
    // Without an owner the child's destructor skips RemoveComponent, so this half-destroyed
    // component gets no opRemove for it.
    LOwned->FOwner = nullptr;
    delete LOwned;
  }
  if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

TComponent* TComponent::GetComponent(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= GetComponentCount()) {
    throw EListError(Format(u"List index out of bounds (%d)", {AIndex}));
  }
  return FComponents[static_cast<size_t>(AIndex)];
}

int32_t TComponent::GetComponentIndex() const {
  if (FOwner == nullptr) return -1;
  auto LIt = std::find(FOwner->FComponents.begin(), FOwner->FComponents.end(), this);
  return static_cast<int32_t>(LIt - FOwner->FComponents.begin());
}

void TComponent::InsertComponent(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent->FOwner == this) return;
  // The old owner's tree hears opRemove before this one hears opInsert.
  if (AComponent->FOwner != nullptr) AComponent->FOwner->RemoveComponent(AComponent);
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
  // Only the set flag is handed down; joining an owner that is not being designed leaves the
  // component's own flag alone.
  if ((FComponentState & csDesigning) != 0) AComponent->SetDesigning(true);
  Notification(AComponent, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent->FOwner != this) return;
  // Detached before anyone hears of it: a handler that frees the component
  // then finds no owner to leave.
  FComponents.erase(std::find(FComponents.begin(), FComponents.end(), AComponent));
  AComponent->FOwner = nullptr;
  Notification(AComponent, TOperation::opRemove);
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent == this) return;
  // Looking at one side is enough, because links are added to and removed from both lists
  // together.
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) != FFreeNotifies.end()) return;
  FFreeNotifies.push_back(AComponent);
  AComponent->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr) return;
  RemoveLink(AComponent);
  AComponent->RemoveLink(this);
}

void TComponent::RemoveLink(TComponent* AComponent) {
  auto LIt = std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent);
  if (LIt != FFreeNotifies.end()) FFreeNotifies.erase(LIt);
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  // Last first, re-checking the bound after each call: a handler may free
  // owned components.
  size_t LIndex = FComponents.size();
  while (LIndex > 0) {
    --LIndex;
    FComponents[LIndex]->Notification(AComponent, Operation);
    // With five components, if the handler of number 4 frees three of them, the bound drops from 4
    // to 2 and the next one visited is number 1.
    LIndex = std::min(LIndex, FComponents.size());
  }
}

void TComponent::SetDesigning(bool AValue, bool ASetChildren) {
  if (AValue) {
    FComponentState |= csDesigning;
  } else {
    FComponentState &= static_cast<TComponentState>(~csDesigning);
  }
  if (ASetChildren) {
    for (TComponent* LOwned : FComponents) LOwned->SetDesigning(AValue, true);
  }
}

void TComponent::BeginLoading() {
  FComponentState |= csLoading;
  for (TComponent* LOwned : FComponents) LOwned->BeginLoading();
}

void TComponent::EndLoading() {
  Loaded();
  // Indexed, with the size read again each time, because a Loaded override may add components and
  // so invalidate iterators.
  for (size_t I = 0; I < FComponents.size(); ++I) FComponents[I]->EndLoading();
}

void TComponent::Loaded() { FComponentState &= static_cast<TComponentState>(~csLoading); }

void TComponent::Destroying() {
  // Also ends the walk early when an owned component, marked by its owner's pass, later runs its
  // own destructor.
  if ((FComponentState & csDestroying) != 0) return;
  FComponentState |= csDestroying;
  for (TComponent* LOwned : FComponents) LOwned->Destroying();
}

}  // namespace portico
