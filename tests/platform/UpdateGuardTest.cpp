#include <gtest/gtest.h>

#include "platform/Classes.h"
#include "platform/Collection.h"
#include "platform/Exception.h"

using namespace portico;

namespace {

// Counts the collection's change reports.
class TCountingCollection : public TCollection {
public:
  TCountingCollection() : TCollection([](TCollection* C) { return new TCollectionItem(C); }) {}
  int Updates = 0;

protected:
  void Update(TCollectionItem*) override { ++Updates; }
};

// A list whose change report raises, after counting itself.
struct TFailingList {
  TStringList List;
  int Reports = 0;
  TFailingList() {
    List.OnChange = [this](TObject*) {
      ++Reports;
      throw EConvertError(u"from OnChange");
    };
  }
};

// Opens and closes a whole bracket from a destructor, which may run while
// another exception unwinds the stack; notes whether the bracket's own
// failure reached the code around it.
struct TBracketInDestructor {
  TFailingList& Target;
  bool& Caught;
  ~TBracketInDestructor() {
    try {
      TUpdateGuard LUpdate(Target.List);
      Target.List.Add(u"late");
    } catch (const EConvertError&) {
      Caught = true;
    }
  }
};

}  // namespace

TEST(UpdateGuard, ClosesTheBracketOnBothPaths) {
  for (const bool LRaise : {false, true}) {
    SCOPED_TRACE(LRaise ? "leaving by an exception" : "leaving normally");
    TStringList LList;
    int LChanges = 0;
    LList.OnChange = [&](TObject*) { ++LChanges; };
    TCountingCollection LCollection;
    try {
      TUpdateGuard LListUpdate(LList);
      TUpdateGuard LCollectionUpdate(LCollection);
      {
        TUpdateGuard LNested(LList);
        LList.Add(u"a");
      }
      LList.Add(u"b");
      LCollection.Add();
      LCollection.Add();
      EXPECT_EQ(LList.GetUpdateCount(), 1);
      EXPECT_EQ(LCollection.GetUpdateCount(), 1);
      EXPECT_EQ(LChanges, 0);
      EXPECT_EQ(LCollection.Updates, 0);
      if (LRaise) throw EListError(u"from the work");
    } catch (const EListError&) {
    }
    EXPECT_EQ(LList.GetUpdateCount(), 0);
    EXPECT_EQ(LCollection.GetUpdateCount(), 0);
    // One report each, at the end of the outermost bracket.
    EXPECT_EQ(LChanges, 1);
    EXPECT_EQ(LCollection.Updates, 1);
  }
}

TEST(UpdateGuard, ARaisingChangeReportPropagatesOnTheNormalPath) {
  TFailingList L;
  bool LCaught = false;
  try {
    TUpdateGuard LUpdate(L.List);
    L.List.Add(u"a");
    L.List.Add(u"b");
    EXPECT_EQ(L.Reports, 0);
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message, u"from OnChange");
    LCaught = true;
  }
  EXPECT_TRUE(LCaught);
  EXPECT_EQ(L.Reports, 1);
  EXPECT_EQ(L.List.GetUpdateCount(), 0);

  // The same through the callers that hold a bracket.
  EXPECT_THROW(L.List.SetText(u"x\r\ny"), EConvertError);
  EXPECT_EQ(L.List.GetUpdateCount(), 0);
  TStringList LSource;
  LSource.Add(u"z");
  EXPECT_THROW(L.List.Assign(&LSource), EConvertError);
  EXPECT_EQ(L.List.GetUpdateCount(), 0);
  EXPECT_EQ(L.List.GetText(), u"z\r\n");
}

TEST(UpdateGuard, WhileUnwindingTheFirstExceptionWins) {
  TFailingList L;
  try {
    TUpdateGuard LUpdate(L.List);
    L.List.Add(u"a");
    throw EListError(u"from the work");
  } catch (const EListError& E) {
    EXPECT_EQ(E.Message, u"from the work");
  } catch (const EConvertError&) {
    ADD_FAILURE() << "the change report replaced the exception being unwound";
  }
  // The bracket still closed, and reported.
  EXPECT_EQ(L.Reports, 1);
  EXPECT_EQ(L.List.GetUpdateCount(), 0);
}

TEST(UpdateGuard, ABracketOpenedWhileUnwindingStillRaisesItsOwnFailure) {
  // Only an exception that arose after the guard was made counts as one
  // the guard unwinds through.
  TFailingList L;
  bool LCaught = false;
  try {
    TBracketInDestructor LCleanup{L, LCaught};
    throw EListError(u"from the work");
  } catch (const EListError&) {
  }
  EXPECT_TRUE(LCaught);
  EXPECT_EQ(L.Reports, 1);
  EXPECT_EQ(L.List.GetUpdateCount(), 0);
}
