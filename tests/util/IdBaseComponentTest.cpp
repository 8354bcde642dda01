/*
 * Tests how Create builds a component and then has its defaults set through the virtual
 * InitComponent. Each level calls its base first and records its turn in a shared list, which
 * gives the order of the calls. One class throws while it sets its defaults, to show what happens
 * to the component and its owner.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/Exception.h"
#include "util/IdBaseComponent.h"

using namespace portico;

namespace {

std::vector<int> GInitOrder;

class TLevel1 : public TIdBaseComponent {
public:
  using TIdBaseComponent::TIdBaseComponent;
  int Port = 0;
  int Level1Calls = 0;

protected:
  void InitComponent() override {
    TIdBaseComponent::InitComponent();
    ++Level1Calls;
    GInitOrder.push_back(1);
    Port = 80;
    // Create calls InitComponent on the finished object, so this reaches TLevel2's override, even
    // before TLevel2 sets its own defaults. From a constructor it would stop at this class.
    Configure();
  }
  // A virtual call made while defaults are set reaches the most derived
  // override.
  virtual void Configure() {}
};

class TLevel2 : public TLevel1 {
public:
  using TLevel1::TLevel1;
  int Level2Calls = 0;
  int PortSeenByLevel2 = 0;
  bool ConfiguredHere = false;

protected:
  void InitComponent() override {
    TLevel1::InitComponent();
    ++Level2Calls;
    GInitOrder.push_back(2);
    PortSeenByLevel2 = Port;
    Port = 6582;
  }
  void Configure() override { ConfiguredHere = true; }
};

class TFailingInit : public TLevel1 {
public:
  using TLevel1::TLevel1;

protected:
  void InitComponent() override {
    TLevel1::InitComponent();
    throw EListError(u"no defaults");
  }
};

TEST(IdBaseComponentTest, InitComponentRunsOnceBaseFirstWithOrWithoutOwner) {
  TComponent LOwner;
  for (TComponent* LGivenOwner : {static_cast<TComponent*>(nullptr), &LOwner}) {
    // Without this the second pass would find {1, 2, 1, 2}.
    GInitOrder.clear();
    TLevel2* LComponent = Create<TLevel2>(LGivenOwner);
    // An owner frees its components itself, so the holder stays empty then and avoids a second
    // delete.
    std::unique_ptr<TLevel2> LHolder(LGivenOwner == nullptr ? LComponent : nullptr);
    EXPECT_EQ(LComponent->Level1Calls, 1);
    EXPECT_EQ(LComponent->Level2Calls, 1);
    EXPECT_EQ(GInitOrder, (std::vector<int>{1, 2}));
    EXPECT_EQ(LComponent->PortSeenByLevel2, 80);
    EXPECT_EQ(LComponent->Port, 6582);
    EXPECT_TRUE(LComponent->ConfiguredHere);
    EXPECT_EQ(LComponent->GetOwner(), LGivenOwner);
  }
  EXPECT_EQ(LOwner.GetComponentCount(), 1);
  // The default argument: no owner.
  std::unique_ptr<TLevel1> LPlain(Create<TLevel1>());
  EXPECT_EQ(LPlain->Port, 80);
}

TEST(IdBaseComponentTest, FailingInitComponentFreesTheComponentAndLeavesItsOwner) {
  TComponent LOwner;
  EXPECT_THROW(Create<TFailingInit>(&LOwner), EListError);
  EXPECT_EQ(LOwner.GetComponentCount(), 0);
}

TEST(IdBaseComponentTest, VersionText) { EXPECT_EQ(TIdBaseComponent::GetIdVersion(), u"1.0.0"); }

}  // namespace
