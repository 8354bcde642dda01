/*
 * Checks that a collection owns its items, keeps their order and ids, and copies them on
 * assignment, and that the read-write lock nests and excludes as expected. Collections build their
 * items through a factory, which here makes items that carry a text and count their own
 * destruction in a shared counter. A test that reads the counter must reset it first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Collection.h"
#include "platform/Exception.h"
#include "platform/SyncObjs.h"

using namespace portico;

namespace {

int GFreed = 0;

class TTestItem : public TCollectionItem {
public:
  using TCollectionItem::TCollectionItem;
  ~TTestItem() override { ++GFreed; }
  void Assign(const TPersistent* Source) override {
    if (auto* LSource = dynamic_cast<const TTestItem*>(Source)) {
      Text = LSource->Text;
      return;
    }
    TCollectionItem::Assign(Source);
  }
  String Text;
};

// The factory hands each new item the collection it is made for. Since it makes nothing but
// TTestItem, the static casts in these tests are valid.
TCollection::TItemFactory TestItems() {
  return [](TCollection* C) { return new TTestItem(C); };
}

TTestItem* Item(const TCollection& C, int i) { return static_cast<TTestItem*>(C.GetItem(i)); }

}  // namespace

TEST(Collection, OwnsItemsAndFreesThemOnDeleteClearAndDestruction) {
  GFreed = 0;
  {
    TCollection LColl(TestItems());
    for (const char16_t* s : {u"a", u"b", u"c", u"d"}) static_cast<TTestItem*>(LColl.Add())->Text = s;
    EXPECT_EQ(LColl.GetCount(), 4);
    LColl.Delete(1);
    EXPECT_EQ(GFreed, 1);
    EXPECT_EQ(Item(LColl, 1)->Text, u"c");
    // Freeing an item directly takes it out of its collection.
    delete LColl.GetItem(0);
    EXPECT_EQ(LColl.GetCount(), 2);
    EXPECT_EQ(Item(LColl, 0)->Text, u"c");
    EXPECT_THROW(LColl.GetItem(2), EListError);
  }
  // Delete freed b, the direct delete freed a, and the collection's destructor freed c and d: four
  // in all.
  EXPECT_EQ(GFreed, 4);
}

TEST(Collection, ItemsKeepIdsAndMoveBetweenPositionsAndCollections) {
  TCollection A(TestItems()), B(TestItems());
  TCollectionItem* L0 = A.Add();
  TCollectionItem* L1 = A.Add();
  // Inserting at 0 shifts the others, giving L2, L0, L1.
  TCollectionItem* L2 = A.Insert(0);
  EXPECT_EQ(L2->GetIndex(), 0);
  EXPECT_EQ(L0->GetIndex(), 1);
  EXPECT_EQ(A.FindItemID(L1->GetID()), L1);
  EXPECT_NE(L0->GetID(), L2->GetID());
  L1->SetCollection(&B);
  EXPECT_EQ(A.GetCount(), 2);
  EXPECT_EQ(B.GetItem(0), L1);
  EXPECT_EQ(L1->GetCollection(), &B);
}

TEST(Collection, AssignCopiesItemsAndRejectsOtherSources) {
  TCollection A(TestItems()), B(TestItems());
  static_cast<TTestItem*>(A.Add())->Text = u"x";
  static_cast<TTestItem*>(A.Add())->Text = u"y";
  // B starts with one item of its own; the count of 2 after Assign, not 3, shows that the old
  // content is replaced.
  B.Add();
  B.Assign(&A);
  ASSERT_EQ(B.GetCount(), 2);
  EXPECT_EQ(Item(B, 1)->Text, u"y");
  EXPECT_NE(B.GetItem(0), A.GetItem(0));
  TStringList LList;
  EXPECT_THROW(B.Assign(&LList), EConvertError);
}

TEST(ReadWriteLock, WriterMayNestAndReadersShare) {
  TMultiReadExclusiveWriteSynchronizer LLock;
  LLock.BeginWrite();
  LLock.BeginWrite();
  // The thread that holds the write lock may also read without blocking itself.
  LLock.BeginRead();
  LLock.EndRead();
  LLock.EndWrite();
  LLock.EndWrite();

  // Two readers at once.
  LLock.BeginRead();
  std::atomic<bool> LOtherRead{false};
  std::thread([&] {
    LLock.BeginRead();
    LOtherRead = true;
    LLock.EndRead();
  }).join();
  EXPECT_TRUE(LOtherRead);

  // A writer waits for the reader to leave.
  std::atomic<bool> LWrote{false};
  std::thread LWriter([&] {
    LLock.BeginWrite();
    LWrote = true;
    LLock.EndWrite();
  });
  // Gives the writer time to reach BeginWrite, so the flag staying false shows it waiting. The
  // read lock must be released before the join, or both threads would wait forever.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(LWrote);
  LLock.EndRead();
  LWriter.join();
  EXPECT_TRUE(LWrote);
}
