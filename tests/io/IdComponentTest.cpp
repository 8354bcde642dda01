/*
 * Checks how a component reports work and status, how it keeps the socket stack in use, and how
 * intercepts form a chain. The component tests hang callbacks on a component, drive it directly
 * and compare what the callbacks recorded. The intercept tests link intercepts with SetIntercept
 * and call the head of the chain, where a shared log gives the order of the calls and tag bytes
 * give the order of the changes. Some tests free a linked object midway to show that the link to
 * it is cleared.
 */
#include "io/IdComponent.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "io/IdIntercept.h"
#include "stack/IdStack.h"

using namespace portico;

namespace {

// Records every work and status event of a component as a line.
class TWorkLog {
public:
  // The lambdas capture this, so the log must stay where it is while the component can still raise
  // events. The tag is copied and lets two components share one log.
  void Watch(TIdComponent& AComponent, const std::string& ATag) {
    AComponent.OnWorkBegin = [this, ATag](TObject*, TWorkMode AMode, int64_t AMax) {
      Lines.push_back(ATag + " begin " + Mode(AMode) + " " + std::to_string(AMax));
    };
    AComponent.OnWork = [this, ATag](TObject*, TWorkMode AMode, int64_t ACount) {
      Lines.push_back(ATag + " work " + Mode(AMode) + " " + std::to_string(ACount));
    };
    AComponent.OnWorkEnd = [this, ATag](TObject*, TWorkMode AMode) {
      Lines.push_back(ATag + " end " + Mode(AMode));
    };
  }
  std::vector<std::string> Lines;

private:
  static std::string Mode(TWorkMode AMode) { return AMode == wmRead ? "read" : "write"; }
};

using TComponentPtr = std::unique_ptr<TIdComponent>;

TComponentPtr NewComponent() { return TComponentPtr(Create<TIdComponent>(nullptr)); }

}  // namespace

TEST(IdComponent, OnlyTheOutermostWorkPairIsReported) {
  TComponentPtr C = NewComponent();
  TWorkLog LLog;
  LLog.Watch(*C, "c");
  C->DoWork(wmRead, 5);  // outside a pair: ignored
  C->BeginWork(wmRead, 100);
  C->BeginWork(wmRead, 7);  // nested: counted, not reported
  C->DoWork(wmRead, 10);
  // The event carries the running total, not the step: 10, then 10 + 15 = 25.
  C->DoWork(wmRead, 15);
  // Reads and writes are nested apart, so this pair inside an open read pair is an outermost one
  // and is reported. Without a size its maximum is 0.
  C->BeginWork(wmWrite);
  C->DoWork(wmWrite, 3);
  C->EndWork(wmWrite);
  // Closes the nested pair and logs nothing; the next EndWork closes the outer pair and gives the
  // single end line.
  C->EndWork(wmRead);
  C->EndWork(wmRead);
  C->DoWork(wmRead, 1);
  EXPECT_EQ(LLog.Lines, (std::vector<std::string>{"c begin read 100", "c work read 10", "c work read 25",
                                                  "c begin write 0", "c work write 3", "c end write",
                                                  "c end read"}));
}

TEST(IdComponent, AWorkTargetTakesTheWorkUntilItIsDestroyed) {
  TComponentPtr C = NewComponent();
  TComponentPtr LTarget = NewComponent();
  TWorkLog LLog;
  LLog.Watch(*C, "c");
  LLog.Watch(*LTarget, "target");
  C->SetWorkTarget(LTarget.get());
  C->BeginWork(wmWrite, 2);
  C->DoWork(wmWrite, 2);
  C->EndWork(wmWrite);
  EXPECT_EQ(LLog.Lines,
            (std::vector<std::string>{"target begin write 2", "target work write 2", "target end write"}));

  // The component has to notice that its target dies. A pointer left behind would send the next
  // BeginWork to a freed object.
  LTarget.reset();
  EXPECT_EQ(C->GetWorkTarget(), nullptr);
  LLog.Lines.clear();
  C->BeginWork(wmRead, 1);
  EXPECT_EQ(LLog.Lines, (std::vector<std::string>{"c begin read 1"}));
}

TEST(IdComponent, StatusTexts) {
  TComponentPtr C = NewComponent();
  String LText;
  // None of the cases below uses this status, so an event that did not fire shows in the first
  // case.
  TIdStatus LStatus = ftpAborted;
  C->OnStatus = [&](TObject* ASender, TIdStatus AStatus, const String& AText) {
    EXPECT_EQ(ASender, C.get());
    LStatus = AStatus;
    LText = AText;
  };
  // WithArgument picks the form of DoStatus to call. Texts with a place for the host get the
  // argument there, while hsStatusText and ftpReady give the argument itself.
  struct {
    TIdStatus Status;
    bool WithArgument;
    String Expected;
  } const LCases[] = {
      {hsResolving, true, u"Resolving hostname example.test."},
      {hsConnecting, true, u"Connecting to example.test."},
      {hsConnected, false, u"Connected."},
      {hsDisconnecting, false, u"Disconnecting."},
      {hsDisconnected, false, u"Disconnected."},
      {hsStatusText, true, u"example.test"},
      {hsStatusText, false, u""},
      {ftpReady, true, u"example.test"},
      {hsResolving, false, u"Resolving hostname ."},
  };
  for (const auto& L : LCases) {
    if (L.WithArgument) C->DoStatus(L.Status, {u"example.test"});
    else C->DoStatus(L.Status);
    EXPECT_EQ(LStatus, L.Status);
    EXPECT_EQ(LText, L.Expected);
  }
}

TEST(IdComponent, HoldsAUseOfTheSocketStack) {
  {
    TComponentPtr C = NewComponent();
    EXPECT_NE(GStack, nullptr);
  }
  // Freeing the component gives its use back, and the last use takes the stack down. The check
  // relies on no other user being alive in the process at this point.
  EXPECT_EQ(GStack, nullptr);
}

namespace {

// Differs from its base in the class name alone, which lets a test see whose name an error message
// carries.
class TMarkedIntercept : public TIdConnectionIntercept {
public:
  using TIdConnectionIntercept::TIdConnectionIntercept;
};

using TInterceptPtr = std::unique_ptr<TIdConnectionIntercept>;

// An intercept that logs its calls and tags what passes it.
TInterceptPtr Logged(std::vector<std::string>& ALog, const std::string& ATag) {
  // The log is held by reference and must outlive the intercept. The callbacks append the first
  // letter of the tag, so the finished bytes spell the order of handling.
  TInterceptPtr L(Create<TIdConnectionIntercept>(nullptr));
  L->OnConnect = [&ALog, ATag](TIdConnectionIntercept*) { ALog.push_back(ATag + " connect"); };
  L->OnDisconnect = [&ALog, ATag](TIdConnectionIntercept*) { ALog.push_back(ATag + " disconnect"); };
  L->OnReceive = [&ALog, ATag](TIdConnectionIntercept*, TIdBytes& ABytes) {
    ALog.push_back(ATag + " receive");
    ABytes.push_back(static_cast<uint8_t>(ATag[0]));
  };
  L->OnSend = [&ALog, ATag](TIdConnectionIntercept*, TIdBytes& ABytes) {
    ALog.push_back(ATag + " send");
    ABytes.push_back(static_cast<uint8_t>(ATag[0]));
  };
  return L;
}

}  // namespace

TEST(IdIntercept, ReceivedBytesPassTheChainInwardAndSentOnesOutward) {
  std::vector<std::string> LLog;
  TInterceptPtr A = Logged(LLog, "a");
  TInterceptPtr B = Logged(LLog, "b");
  A->SetIntercept(B.get());
  TComponent LConnection;

  A->Connect(&LConnection);
  EXPECT_EQ(B->GetConnection(), &LConnection);
  TIdBytes LIn;
  A->Receive(LIn);
  TIdBytes LOut;
  A->Send(LOut);
  // Connect reports on A before B; Disconnect runs the other way and also clears the connection.
  A->Disconnect();
  EXPECT_EQ(LLog, (std::vector<std::string>{"a connect", "b connect", "b receive", "a receive", "a send", "b send",
                                            "b disconnect", "a disconnect"}));
  EXPECT_EQ(LIn, (TIdBytes{'b', 'a'}));
  EXPECT_EQ(LOut, (TIdBytes{'a', 'b'}));
  EXPECT_EQ(A->GetConnection(), nullptr);

  // The next intercept going away leaves a chain of one.
  B.reset();
  EXPECT_EQ(A->GetIntercept(), nullptr);
  // The intercepts append to what the array holds, so without this the result would be 'a', 'b',
  // 'a'.
  LOut.clear();
  A->Send(LOut);
  EXPECT_EQ(LOut, (TIdBytes{'a'}));
}

TEST(IdIntercept, ACircularChainIsRefused) {
  TInterceptPtr A(Create<TIdConnectionIntercept>(nullptr));
  TInterceptPtr B(Create<TMarkedIntercept>(nullptr));
  TInterceptPtr C(Create<TIdConnectionIntercept>(nullptr));
  A->SetIntercept(B.get());
  B->SetIntercept(C.get());
  // The chain is A to B to C. Linking B back to A would close a loop of two, and linking B to
  // itself a loop of one.
  for (TIdConnectionIntercept* LBack : {A.get(), B.get()}) {
    try {
      B->SetIntercept(LBack);
      FAIL() << "a loop was accepted";
    } catch (const EIdInterceptCircularLink& E) {
      // The message names the class of the intercept whose SetIntercept was called, here B.
      EXPECT_EQ(E.Message, u"TMarkedIntercept: Circular links are not allowed");
    }
  }
  try {
    // Would give C to A to B to C, a loop found by following the chain further than the next link.
    C->SetIntercept(A.get());
    FAIL() << "a loop of three was accepted";
  } catch (const EIdInterceptCircularLink& E) {
    EXPECT_EQ(E.Message, u"TIdConnectionIntercept: Circular links are not allowed");
  }
  // A refused link leaves the earlier state as it was.
  EXPECT_EQ(B->GetIntercept(), C.get());
  EXPECT_EQ(C->GetIntercept(), nullptr);
}
