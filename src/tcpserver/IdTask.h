// A unit of work that a thread runs: before, run (repeated while it says so)
// and after steps.
#pragma once

#include <memory>

#include "platform/Classes.h"
#include "platform/Exception.h"

namespace portico {

class TIdYarn;

class TIdTask : public TObject {
public:
  explicit TIdTask(TIdYarn* AYarn) : FYarn(AYarn) {}
  TIdTask(const TIdTask&) = delete;
  TIdTask& operator=(const TIdTask&) = delete;

  // What the running thread calls.
  void DoBeforeRun() { BeforeRun(); }
  bool DoRun() { return Run(); }
  void DoAfterRun() { AfterRun(); }
  void DoException(const Exception& AException) { HandleException(AException); }

  TIdYarn* GetYarn() const { return FYarn; }
  // Per-connection user state, freed with the task.
  std::unique_ptr<TObject> Data;

protected:
  virtual void AfterRun() {}
  virtual void BeforeRun() {}
  // True: run again.
  virtual bool Run() = 0;
  virtual void HandleException(const Exception& /*AException*/) {}

private:
  TIdYarn* FYarn;
};

}  // namespace portico
