// The lock-guarded integer, string and lists.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "tcpserver/IdThreadSafe.h"

using namespace portico;

namespace {

TEST(IdThreadSafeInteger, ChangesReturnTheValueBeforeTheChange) {
  struct Case {
    const char* Name;
    std::function<int32_t(TIdThreadSafeInteger&)> Change;
    int32_t Returned;
    int32_t After;
  };
  const Case LCases[] = {
      {"Increment", [](TIdThreadSafeInteger& I) { return I.Increment(); }, 0, 1},
      {"Increment(5)", [](TIdThreadSafeInteger& I) { return I.Increment(5); }, 0, 5},
      {"Decrement", [](TIdThreadSafeInteger& I) { return I.Decrement(); }, 0, -1},
      {"Decrement(3)", [](TIdThreadSafeInteger& I) { return I.Decrement(3); }, 0, -3},
  };
  // The loop uses a fresh integer that is never set, so a Returned of 0 also shows that it starts
  // at zero.
  for (const Case& c : LCases) {
    TIdThreadSafeInteger LValue;
    EXPECT_EQ(c.Change(LValue), c.Returned) << c.Name;
    EXPECT_EQ(LValue.GetValue(), c.After) << c.Name;
  }
}

TEST(IdThreadSafeInteger, ConcurrentChangesAreNotLost) {
  TIdThreadSafeInteger LValue;
  LValue.SetValue(100);
  std::vector<std::thread> LThreads;
  for (int t = 0; t < 4; ++t)
    LThreads.emplace_back([&, t] {
      // Threads 0 and 2 add 3 per pass, threads 1 and 3 subtract 1. Steps that both read the same
      // old value would lose one of the changes.
      for (int i = 0; i < 2000; ++i) (t % 2 == 0) ? LValue.Increment(3) : LValue.Decrement();
    });
  for (std::thread& LThread : LThreads) LThread.join();
  // 100 + 12000 - 4000 = 8100, however the threads interleave.
  EXPECT_EQ(LValue.GetValue(), 100 + 2 * 2000 * 3 - 2 * 2000);
}

TEST(IdThreadSafeString, AppendsAndPrepends) {
  TIdThreadSafeString LText;
  LText.SetValue(u"mid");
  LText.Append(u"-end");
  LText.Prepend(u"start-");
  EXPECT_EQ(LText.GetValue(), u"start-mid-end");
}

class TItem : public TObject {
public:
  explicit TItem(int& AFreed, TThreadList* ALeaveOnFree = nullptr) : FFreed(AFreed), FList(ALeaveOnFree) {}
  // With a list given, the item removes itself from that list while it is being destroyed, so
  // whoever frees it must cope with the list changing or being locked again at that moment.
  ~TItem() override {
    ++FFreed;
    if (FList != nullptr) FList->Remove(this);
  }

private:
  int& FFreed;
  TThreadList* FList;
};

TEST(IdThreadSafeList, CountsAndTakesItemsFromEitherEnd) {
  int LFreed = 0;
  TItem a(LFreed), b(LFreed), c(LFreed);
  TIdThreadSafeList LList;
  EXPECT_TRUE(LList.IsEmpty());
  // A null list counts as empty, so it holds fewer than 1 item.
  EXPECT_TRUE(TIdThreadSafeList::IsCountLessThan(nullptr, 1));
  EXPECT_EQ(LList.Pop(), nullptr);
  EXPECT_EQ(LList.Pull(), nullptr);

  LList.Add(&a);
  LList.Add(&b);
  LList.Add(&c);
  // Adding an item that is already present changes nothing: the count stays 3 and b comes out only
  // once below.
  LList.Add(&b);
  EXPECT_EQ(LList.Count(), 3);
  EXPECT_FALSE(LList.IsEmpty());
  EXPECT_TRUE(LList.IsCountLessThan(4));
  EXPECT_FALSE(LList.IsCountLessThan(3));
  EXPECT_FALSE(LList.IsCountLessThan(0));  // unsigned: nothing is less than 0
  // Pop takes the last item and Pull the first. From a, b, c that gives c, then a, and then b as
  // the only one left.
  EXPECT_EQ(LList.Pop(), &c);
  EXPECT_EQ(LList.Pull(), &a);
  EXPECT_EQ(LList.Pull(), &b);
  EXPECT_TRUE(LList.IsEmpty());
  EXPECT_EQ(LFreed, 0);
}

TEST(IdThreadSafeList, AssignCopiesTheItemsOfAListOrALockGuardedList) {
  int LFreed = 0;
  TItem a(LFreed), b(LFreed), c(LFreed);
  TIdThreadSafeList LList;
  LList.Add(&c);
  LList.Assign(TList{&a, &b});
  EXPECT_EQ(*TThreadListGuard(LList), (TList{&a, &b}));

  TThreadList LSource;
  LSource.Add(&b);
  LSource.Add(&c);
  LList.Assign(LSource);
  EXPECT_EQ(*TThreadListGuard(LList), (TList{&b, &c}));
  EXPECT_EQ(*TThreadListGuard(LSource), (TList{&b, &c}));
  // Assigning a list to itself must neither block on its own lock nor clear the items before they
  // are copied.
  LList.Assign(LList);
  EXPECT_EQ(*TThreadListGuard(LList), (TList{&b, &c}));
}

TEST(IdThreadSafeObjectList, FreesItsItemsOnlyWhenAskedOrOwning) {
  int LFreed = 0;
  {
    TIdThreadSafeObjectList LList;
    LList.Add(new TItem(LFreed));
    LList.Add(new TItem(LFreed, &LList));  // leaves the list while it is freed
    LList.Add(new TItem(LFreed));
    // All three items must be freed exactly once, although the second one calls Remove on this
    // same list from its destructor.
    LList.ClearAndFree();
    EXPECT_EQ(LFreed, 3);
    EXPECT_TRUE(LList.IsEmpty());
  }
  {
    TIdThreadSafeOwningObjectList LOwning;
    LOwning.Add(new TItem(LFreed));
    LOwning.Add(new TItem(LFreed));
  }
  EXPECT_EQ(LFreed, 5);
  // This item lives on the stack. A list without ownership must leave it alone, so the count stays
  // 5 when that list goes.
  TItem LKept(LFreed);
  {
    TIdThreadSafeObjectList LNotOwning;
    LNotOwning.Add(&LKept);
  }
  EXPECT_EQ(LFreed, 5);
}

}  // namespace
