/*
 * Keeps both sides of the tie between a collection and its items in step: InsertItem and
 * RemoveItem change the vector and the item's back pointer together, whichever side starts the
 * operation. An item may therefore be deleted from outside, since its destructor takes it out of
 * the list. Changes are reported through the virtual Update and Notify; open BeginUpdate calls
 * hold back Update but not Notify.
 */
#include "platform/Collection.h"

#include <algorithm>
#include <iterator>

#include "platform/Exception.h"
#include "platform/Format.h"

namespace portico {

TCollectionItem::TCollectionItem(TCollection* ACollection) { SetCollection(ACollection); }

TCollectionItem::~TCollectionItem() {
  if (FCollection != nullptr) FCollection->RemoveItem(this);
}

void TCollectionItem::SetCollection(TCollection* AValue) {
  if (AValue == FCollection) return;
  if (FCollection != nullptr) FCollection->RemoveItem(this);
  // InsertItem hands out a fresh ID, so an item that moves to another collection does not keep its
  // old one.
  if (AValue != nullptr) AValue->InsertItem(this);
}

int32_t TCollectionItem::GetIndex() const {
  if (FCollection == nullptr) return -1;
  auto& LItems = FCollection->FItems;
  return static_cast<int32_t>(std::find(LItems.begin(), LItems.end(), this) - LItems.begin());
}

void TCollectionItem::SetIndex(int32_t AValue) {
  int32_t LCur = GetIndex();
  if (LCur < 0 || LCur == AValue) return;
  auto& LItems = FCollection->FItems;
  if (AValue < 0 || AValue >= static_cast<int32_t>(LItems.size()))
    throw EListError(Format(u"List index out of bounds (%d)", {AValue}));
  // AValue is the position after the move: taking A to 2 in A B C D leaves B C D, then gives B C A
  // D. The range check comes first so that a throw leaves the order untouched.
  LItems.erase(LItems.begin() + LCur);
  LItems.insert(LItems.begin() + AValue, this);
  Changed(true);
}

void TCollectionItem::Changed(bool AllItems) {
  if (FCollection != nullptr && FCollection->FUpdateCount == 0) FCollection->Update(AllItems ? nullptr : this);
}

TCollection::TCollection(TItemFactory AItemClass) : FItemClass(std::move(AItemClass)) {}

TCollection::~TCollection() {
  // No update reports while the collection is going away.
  FUpdateCount = 1;
  Clear();
}

TCollectionItem* TCollection::Add() { return FItemClass(this); }

TCollectionItem* TCollection::Insert(int32_t Index) {
  TCollectionItem* LItem = Add();
  LItem->SetIndex(Index);
  return LItem;
}

void TCollection::Delete(int32_t Index) {
  TCollectionItem* LItem = GetItem(Index);
  Notify(LItem, TCollectionNotification::cnDeleting);
  delete LItem;
}

void TCollection::Clear() {
  if (FItems.empty()) return;
  TUpdateGuard LUpdate(*this);
  // Each delete shrinks FItems through the item's destructor and RemoveItem, which is what ends
  // this loop.
  while (!FItems.empty()) {
    TCollectionItem* LItem = FItems.back();
    Notify(LItem, TCollectionNotification::cnDeleting);
    delete LItem;
  }
}

TCollectionItem* TCollection::GetItem(int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) throw EListError(Format(u"List index out of bounds (%d)", {Index}));
  return FItems[static_cast<size_t>(Index)];
}

TCollectionItem* TCollection::FindItemID(int32_t ID) const {
  for (TCollectionItem* LItem : FItems)
    if (LItem->FID == ID) return LItem;
  return nullptr;
}

void TCollection::Assign(const TPersistent* Source) {
  const auto* LSource = dynamic_cast<const TCollection*>(Source);
  if (LSource == nullptr) {
    TPersistent::Assign(Source);
    return;
  }
  // Clear would empty the source too if it were this collection.
  if (LSource == this) return;
  TUpdateGuard LUpdate(*this);
  Clear();
  for (TCollectionItem* LItem : LSource->FItems) Add()->Assign(LItem);
}

void TCollection::BeginUpdate() { ++FUpdateCount; }

void TCollection::EndUpdate() {
  // Two nested brackets take the counter through 1, 2, 1, 0 and report once, at 0. A surplus
  // EndUpdate is ignored.
  if (FUpdateCount > 0 && --FUpdateCount == 0) Changed();
}

void TCollection::Changed() {
  if (FUpdateCount == 0) Update(nullptr);
}

void TCollection::Update(TCollectionItem*) {}

void TCollection::Notify(TCollectionItem*, TCollectionNotification) {}

void TCollection::InsertItem(TCollectionItem* Item) {
  FItems.push_back(Item);
  Item->FCollection = this;
  Item->FID = FNextID++;
  Notify(Item, TCollectionNotification::cnAdded);
  Changed();
}

void TCollection::RemoveItem(TCollectionItem* Item) {
  // Searched from the back: Clear frees the last item first, and a
  // front-to-back search made clearing a large collection quadratic.
  auto LPos = std::find(FItems.rbegin(), FItems.rend(), Item);
  if (LPos == FItems.rend()) return;
  // The base of a reverse iterator lies one past its element, so one more step gives the forward
  // iterator to Item itself.
  FItems.erase(std::next(LPos).base());
  Item->FCollection = nullptr;
  Changed();
}

}  // namespace portico
