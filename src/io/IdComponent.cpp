#include "io/IdComponent.h"

#include "stack/IdStack.h"

namespace portico {

void TIdComponent::InitComponent() {
  TIdBaseComponent::InitComponent();
  TIdStack::IncUsage();
  FHoldsStack = true;
}

// The work target keeps its free-notification link, which it shares with
// its own reference to this component (a connection's to its I/O handler):
// ~TComponent reports the end through it, so the target forgets this one.
TIdComponent::~TIdComponent() {
  if (FHoldsStack) TIdStack::DecUsage();
}

void TIdComponent::BeginWork(TWorkMode AWorkMode, int64_t ASize) {
  if (FWorkTarget != nullptr) {
    FWorkTarget->BeginWork(AWorkMode, ASize);
    return;
  }
  TWorkInfo& LInfo = FWorkInfos[AWorkMode];
  if (++LInfo.Level != 1) return;
  LInfo.Max = ASize;
  LInfo.Current = 0;
  if (OnWorkBegin) OnWorkBegin(this, AWorkMode, ASize);
}

void TIdComponent::DoWork(TWorkMode AWorkMode, int64_t ACount) {
  if (FWorkTarget != nullptr) {
    FWorkTarget->DoWork(AWorkMode, ACount);
    return;
  }
  TWorkInfo& LInfo = FWorkInfos[AWorkMode];
  if (LInfo.Level < 1) return;
  LInfo.Current += ACount;
  if (OnWork) OnWork(this, AWorkMode, LInfo.Current);
}

void TIdComponent::EndWork(TWorkMode AWorkMode) {
  if (FWorkTarget != nullptr) {
    FWorkTarget->EndWork(AWorkMode);
    return;
  }
  TWorkInfo& LInfo = FWorkInfos[AWorkMode];
  if (LInfo.Level == 1 && OnWorkEnd) OnWorkEnd(this, AWorkMode);
  --LInfo.Level;
}

void TIdComponent::DoStatus(TIdStatus AStatus) { DoStatus(AStatus, {}); }

void TIdComponent::DoStatus(TIdStatus AStatus, std::initializer_list<TVarRec> AArgs) {
  if (!OnStatus) return;
  const String LText = AArgs.size() > 0 ? Format(IdStati[AStatus], AArgs) : Format(IdStati[AStatus], {u""});
  OnStatus(this, AStatus, LText);
}

void TIdComponent::SetWorkTarget(TIdComponent* AValue) { SetReference(FWorkTarget, AValue); }

void TIdComponent::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == TOperation::opRemove && AComponent == FWorkTarget) FWorkTarget = nullptr;
  TIdBaseComponent::Notification(AComponent, Operation);
}

}  // namespace portico
