// The owned collection: a list of items that the collection creates, owns and
// frees. An item knows its collection; freeing an item takes it out.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/Classes.h"

namespace portico {

class TCollection;

class TCollectionItem : public TPersistent {
public:
  // Joins ACollection (when given) as its last item.
  explicit TCollectionItem(TCollection* ACollection);
  ~TCollectionItem() override;
  TCollectionItem(const TCollectionItem&) = delete;
  TCollectionItem& operator=(const TCollectionItem&) = delete;

  TCollection* GetCollection() const { return FCollection; }
  // Moves the item to another collection (nullptr: to none; the caller then
  // owns it).
  void SetCollection(TCollection* AValue);
  int32_t GetIndex() const;
  void SetIndex(int32_t AValue);
  // Unique within the collection, never reused.
  int32_t GetID() const { return FID; }

protected:
  // Tells the collection that this item (or, with AllItems, every item)
  // changed.
  void Changed(bool AllItems);

private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
  int32_t FID = 0;
};

enum class TCollectionNotification { cnAdded, cnExtracting, cnDeleting };

class TCollection : public TPersistent {
public:
  using TItemFactory = std::function<TCollectionItem*(TCollection*)>;

  // AItemClass creates an item of the collection's item class joined to the
  // given collection.
  explicit TCollection(TItemFactory AItemClass);
  ~TCollection() override;
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;

  TCollectionItem* Add();
  TCollectionItem* Insert(int32_t Index);
  // Frees the item at Index.
  void Delete(int32_t Index);
  // Frees every item.
  void Clear();
  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  // Index outside the list: EListError "List index out of bounds (%d)".
  TCollectionItem* GetItem(int32_t Index) const;
  TCollectionItem* FindItemID(int32_t ID) const;
  const TItemFactory& GetItemClass() const { return FItemClass; }

  // Replaces the items by copies of the source collection's items (each new
  // item Assign'ed from the source item).
  void Assign(const TPersistent* Source) override;

  void BeginUpdate();
  void EndUpdate();
  int32_t GetUpdateCount() const { return FUpdateCount; }

  virtual TPersistent* GetOwner() const { return nullptr; }

protected:
  // Called after an item changed (nullptr: all items); not inside an update
  // bracket, which reports once at its end.
  virtual void Update(TCollectionItem* Item);
  // Called when an item joined, or before it is freed. cnAdded comes from the
  // item's own constructor: the item is not fully built yet, so look at
  // nothing but its identity then.
  virtual void Notify(TCollectionItem* Item, TCollectionNotification Action);
  void Changed();

private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* Item);
  void RemoveItem(TCollectionItem* Item);

  TItemFactory FItemClass;
  std::vector<TCollectionItem*> FItems;
  int32_t FNextID = 0;
  int32_t FUpdateCount = 0;
};

// A collection that names an owner (the object it belongs to).
class TOwnedCollection : public TCollection {
public:
  TOwnedCollection(TPersistent* AOwner, TItemFactory AItemClass)
      : TCollection(std::move(AItemClass)), FOwner(AOwner) {}
  TPersistent* GetOwner() const override { return FOwner; }

private:
  TPersistent* FOwner;
};

}  // namespace portico
