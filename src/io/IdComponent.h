// Components that report their status and the progress of their work (bytes
// read and written), on their own or through a work target.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>

#include "platform/Format.h"
#include "platform/String.h"
#include "stack/IdResourceStringsCore.h"
#include "util/IdBaseComponent.h"

namespace portico {

enum TWorkMode { wmRead, wmWrite };

enum TIdStatus {
  hsResolving,
  hsConnecting,
  hsConnected,
  hsDisconnecting,
  hsDisconnected,
  hsStatusText,
  ftpTransfer,
  ftpReady,
  ftpAborted
};

// The status texts, in the order of TIdStatus, formatted with the arguments
// DoStatus is given.
inline constexpr std::array<StringView, 9> IdStati = {
    RSStatusResolving, RSStatusConnecting, RSStatusConnected, RSStatusDisconnecting, RSStatusDisconnected,
    RSStatusText,      RSStatusText,       RSStatusText,      RSStatusText};

using TIdStatusEvent = std::function<void(TObject* ASender, TIdStatus AStatus, const String& AStatusText)>;
using TWorkEvent = std::function<void(TObject* ASender, TWorkMode AWorkMode, int64_t AWorkCount)>;
using TWorkBeginEvent = std::function<void(TObject* ASender, TWorkMode AWorkMode, int64_t AWorkCountMax)>;
using TWorkEndEvent = std::function<void(TObject* ASender, TWorkMode AWorkMode)>;

// Holds a use of the socket stack from InitComponent to destruction, so the
// stack exists while any component does.
class TIdComponent : public TIdBaseComponent {
public:
  using TIdBaseComponent::TIdBaseComponent;
  ~TIdComponent() override;

  // Work comes in begin/end pairs per mode, which may nest: only the
  // outermost pair is reported, and progress outside a pair is ignored.
  // With a work target, all three go to the target instead.
  virtual void BeginWork(TWorkMode AWorkMode, int64_t ASize = 0);
  virtual void DoWork(TWorkMode AWorkMode, int64_t ACount);
  virtual void EndWork(TWorkMode AWorkMode);

  // Calls OnStatus with the status's text; without arguments the text is
  // formatted with one empty string.
  void DoStatus(TIdStatus AStatus);
  void DoStatus(TIdStatus AStatus, std::initializer_list<TVarRec> AArgs);

  TIdComponent* GetWorkTarget() const { return FWorkTarget; }
  // Kept with a free notification, and forgotten when the target goes.
  void SetWorkTarget(TIdComponent* AValue);

  TIdStatusEvent OnStatus;
  TWorkEvent OnWork;
  TWorkBeginEvent OnWorkBegin;
  TWorkEndEvent OnWorkEnd;

protected:
  void InitComponent() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  struct TWorkInfo {
    int64_t Current = 0;
    int64_t Max = 0;
    int32_t Level = 0;
  };

  std::array<TWorkInfo, 2> FWorkInfos{};
  TIdComponent* FWorkTarget = nullptr;
  bool FHoldsStack = false;
};

}  // namespace portico
