/*
 * Checks the ownership tree of components and the notices they send one another. A probe component
 * records each notice it hears and appends a line to a shared log when it is destroyed, so the
 * tests can compare both the order of destruction and who was told. Most tests build a small tree
 * or a watcher and target pair, destroy or move one part, then inspect what the survivors
 * recorded. The last test follows the loading and designing flags down the tree.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Component.h"
#include "platform/Exception.h"

using namespace portico;

namespace {

// Shared by all probes and emptied before each test. It lives outside them because it must still
// be readable after they are gone.
std::vector<std::string> GLog;

// Logs its destruction and every notification it receives, and keeps one
// watched reference that it drops when told of its destruction.
class TProbe : public TComponent {
public:
  TProbe(TComponent* AOwner, std::string ATag) : TComponent(AOwner), Tag(std::move(ATag)) {}
  // Runs before the base destructor, so a component's line comes ahead of those of the components
  // it owns.
  ~TProbe() override { GLog.push_back("free " + Tag); }

  // Only remembers the pointer and asks for a notice; Notification clears it again when AOther is
  // destroyed.
  void Watch(TComponent* AOther) {
    Watched = AOther;
    FreeNotification(AOther);
  }

  std::string Tag;
  TComponent* Watched = nullptr;
  std::vector<std::pair<TComponent*, TOperation>> Heard;
  bool SawDestroyingState = false;

protected:
  // Records first, then lets the base class pass the notice on to owned components. Without the
  // base call, the children would hear nothing.
  void Notification(TComponent* AComponent, TOperation Operation) override {
    Heard.emplace_back(AComponent, Operation);
    if (Operation == TOperation::opRemove && AComponent == Watched) {
      // Read while the notice is being handled, since the component can't be asked once its
      // destruction is over.
      SawDestroyingState = (AComponent->GetComponentState() & csDestroying) != 0;
      Watched = nullptr;
    }
    TComponent::Notification(AComponent, Operation);
  }
};

class ComponentTest : public ::testing::Test {
protected:
  void SetUp() override { GLog.clear(); }
};

TEST_F(ComponentTest, OwnerFreesOwnedComponentsLastFirst) {
  auto* LOwner = new TProbe(nullptr, "owner");
  auto* LA = new TProbe(LOwner, "a");
  auto* LB = new TProbe(LOwner, "b");
  auto* LC = new TProbe(LB, "c");  // owned by an owned one
  new TProbe(LOwner, "d");
  ASSERT_EQ(LOwner->GetComponentCount(), 3);
  EXPECT_EQ(LOwner->GetComponent(0), LA);
  EXPECT_EQ(LOwner->GetComponent(1), LB);
  EXPECT_EQ(LB->GetComponent(0), LC);
  EXPECT_EQ(LC->GetOwner(), LB);
  // The index counts direct children only: a is 0, b is 1, d is 2. c belongs to b and isn't
  // counted, and a component without an owner reports -1.
  EXPECT_EQ(LB->GetComponentIndex(), 1);
  EXPECT_EQ(LOwner->GetComponentIndex(), -1);
  EXPECT_THROW(LOwner->GetComponent(3), EListError);
  EXPECT_THROW(LOwner->GetComponent(-1), EListError);

  // Children go from the last to the first: d, then b, which takes its own c with it, then a.
  delete LOwner;
  // The derived destructor runs before the owned ones are freed.
  EXPECT_EQ(GLog, (std::vector<std::string>{"free owner", "free d", "free b", "free c", "free a"}));
}

TEST_F(ComponentTest, FreeingAnOwnedComponentTakesItOutOfItsOwner) {
  TProbe LOwner(nullptr, "owner");
  auto* LA = new TProbe(&LOwner, "a");
  auto* LB = new TProbe(&LOwner, "b");
  // Creating a and b already sent insert notices. Clearing them leaves just the removal to count
  // below.
  LOwner.Heard.clear();
  LA->Heard.clear();

  delete LB;
  ASSERT_EQ(LOwner.GetComponentCount(), 1);
  EXPECT_EQ(LOwner.GetComponent(0), LA);
  // The owner hears of it and passes the notice on to what it owns.
  ASSERT_EQ(LOwner.Heard.size(), 1u);
  EXPECT_EQ(LOwner.Heard[0].second, TOperation::opRemove);
  ASSERT_EQ(LA->Heard.size(), 1u);
  EXPECT_EQ(LA->Heard[0].second, TOperation::opRemove);
}

TEST_F(ComponentTest, FreeNotificationDropsTheReferenceWhicheverSideGoesFirst) {
  // The watched one goes first: the watcher forgets it.
  {
    TProbe LWatcher(nullptr, "watcher");
    auto* LTarget = new TProbe(nullptr, "target");
    LWatcher.Watch(LTarget);
    LWatcher.Watch(LTarget);  // linking twice keeps one link
    delete LTarget;
    EXPECT_EQ(LWatcher.Watched, nullptr);
    EXPECT_TRUE(LWatcher.SawDestroyingState);
    EXPECT_EQ(LWatcher.Heard.size(), 1u);
  }
  // The watcher goes first: the link is gone on the other side too, so the
  // target's destruction touches no freed object (the sanitizer run checks).
  {
    auto* LWatcher = new TProbe(nullptr, "watcher");
    TProbe LTarget(nullptr, "target");
    LWatcher->Watch(&LTarget);
    delete LWatcher;
    // The link works both ways: the target never called Watch, yet it hears that its watcher is
    // going.
    EXPECT_TRUE(LTarget.Heard.size() == 1u && LTarget.Heard[0].second == TOperation::opRemove);
  }
}

TEST_F(ComponentTest, RemovedFreeNotificationIsNotDelivered) {
  TProbe LWatcher(nullptr, "watcher");
  auto* LTarget = new TProbe(nullptr, "target");
  LWatcher.Watch(LTarget);
  LTarget->RemoveFreeNotification(&LWatcher);  // either side may undo the link
  delete LTarget;
  // The watcher wasn't told, so Watched still holds the old address. It is compared with null here
  // and must not be followed.
  EXPECT_NE(LWatcher.Watched, nullptr);
  EXPECT_TRUE(LWatcher.Heard.empty());
}

TEST_F(ComponentTest, SiblingsLinkedToEachOtherSurviveTheirOwnersDestruction) {
  // Both orders: the watcher owned before or after the one it watches.
  for (bool LWatcherFirst : {true, false}) {
    // Also drops the line that LOutside logged when the previous pass ended.
    GLog.clear();
    auto* LOwner = new TProbe(nullptr, "owner");
    TProbe* LWatcher;
    TProbe* LTarget;
    if (LWatcherFirst) {
      LWatcher = new TProbe(LOwner, "watcher");
      LTarget = new TProbe(LOwner, "target");
    } else {
      LTarget = new TProbe(LOwner, "target");
      LWatcher = new TProbe(LOwner, "watcher");
    }
    LWatcher->Watch(LTarget);
    // Has no owner and outlives the tree, so it can report whether the watcher announced its own
    // end during the owner's destruction.
    TProbe LOutside(nullptr, "outside");
    LOutside.Watch(LWatcher);
    delete LOwner;
    EXPECT_EQ(LOutside.Watched, nullptr) << LWatcherFirst;
    EXPECT_TRUE(LOutside.SawDestroyingState);
    // Owner, watcher and target; LOutside is still alive at this point.
    EXPECT_EQ(GLog.size(), 3u);
  }
}

TEST_F(ComponentTest, InsertAndRemoveComponentMoveOwnershipAndNotify) {
  TProbe LFirst(nullptr, "first");
  TProbe LSecond(nullptr, "second");
  auto* LChild = new TProbe(&LFirst, "child");
  // Being created with an owner is enough to send that owner an insert notice.
  ASSERT_EQ(LFirst.Heard.size(), 1u);
  EXPECT_EQ(LFirst.Heard[0], std::make_pair(static_cast<TComponent*>(LChild), TOperation::opInsert));

  // No removal is needed beforehand: inserting takes the child from its present owner, which hears
  // opRemove, while the new one hears opInsert.
  LSecond.InsertComponent(LChild);
  EXPECT_EQ(LFirst.GetComponentCount(), 0);
  EXPECT_EQ(LSecond.GetComponentCount(), 1);
  EXPECT_EQ(LChild->GetOwner(), &LSecond);
  EXPECT_EQ(LFirst.Heard.back().second, TOperation::opRemove);
  EXPECT_EQ(LSecond.Heard.back().second, TOperation::opInsert);

  LFirst.RemoveComponent(LChild);  // not its owner: nothing happens
  EXPECT_EQ(LChild->GetOwner(), &LSecond);

  LSecond.RemoveComponent(LChild);
  EXPECT_EQ(LChild->GetOwner(), nullptr);
  EXPECT_EQ(LSecond.GetComponentCount(), 0);
  EXPECT_EQ(LSecond.Heard.back().second, TOperation::opRemove);
  delete LChild;  // the caller frees it now
  // Both former owners are still alive, so the child's is the only line.
  EXPECT_EQ(GLog, std::vector<std::string>{"free child"});
}

TEST_F(ComponentTest, DesigningAndLoadingStatesReachOwnedComponents) {
  class TLoadProbe : public TComponent {
  public:
    using TComponent::TComponent;
    int LoadedCalls = 0;
    // Starts as true so that finding it false proves Loaded ran and saw the flag cleared.
    bool LoadingInLoaded = true;

  protected:
    void Loaded() override {
      // The base call comes first; the loading flag is expected to be gone once it returns.
      TComponent::Loaded();
      LoadingInLoaded = (GetComponentState() & csLoading) != 0;
      ++LoadedCalls;
    }
  };

  TLoadProbe LOwner;
  auto* LChild = new TLoadProbe(&LOwner);
  EXPECT_EQ(LOwner.GetComponentState(), 0);

  // Loading begins and ends on the owner alone, yet the child gets the flag and one Loaded call of
  // its own.
  LOwner.BeginLoading();
  EXPECT_NE(LChild->GetComponentState() & csLoading, 0);
  LOwner.EndLoading();
  EXPECT_EQ(LOwner.LoadedCalls, 1);
  EXPECT_EQ(LChild->LoadedCalls, 1);
  EXPECT_FALSE(LChild->LoadingInLoaded);
  EXPECT_EQ(LChild->GetComponentState() & csLoading, 0);

  LOwner.SetDesigning(true);
  EXPECT_NE(LChild->GetComponentState() & csDesigning, 0);
  // A component created under a designing owner takes over the state at once, without another
  // SetDesigning call.
  auto* LLater = new TLoadProbe(&LOwner);
  EXPECT_NE(LLater->GetComponentState() & csDesigning, 0);
  // With false as the second argument the change stays with the owner, and the child keeps its
  // flag.
  LOwner.SetDesigning(false, false);
  EXPECT_EQ(LOwner.GetComponentState() & csDesigning, 0);
  EXPECT_NE(LChild->GetComponentState() & csDesigning, 0);
}

}  // namespace
