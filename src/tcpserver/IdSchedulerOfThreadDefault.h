// The scheduler of the TCP server: a thread of its own for every connection,
// made for it and freed when the connection ends.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "tcpserver/IdSchedulerOfThread.h"

namespace portico {

class TIdSchedulerOfThreadDefault : public TIdSchedulerOfThread {
public:
  using TIdSchedulerOfThread::TIdSchedulerOfThread;
  ~TIdSchedulerOfThreadDefault() override;

  // A new suspended thread in a new active yarn.
  TIdYarn* AcquireYarn() override;
  // The yarn leaves the active list and its thread ends: a thread releasing
  // its own yarn frees itself when its body returns; any other is run to
  // its end, waited for and freed here.
  void ReleaseYarn(TIdYarn* AYarn) override;
  // Returns once the threads of the released yarns are gone as well, with
  // their tasks: nothing a task owns outlives it.
  void TerminateAllYarns() override;

protected:
  // For a thread on its way out on its own: counted first (before anyone can
  // see it gone from wherever it was), then told to end and free itself,
  // which it does once its body returns.
  void CountEndingThread();
  void LetThreadEnd(TIdThreadWithTask* AThread);

private:
  // Threads that were let end and are freeing themselves.
  std::mutex FEndingLock;
  std::condition_variable FEnded;
  int32_t FEndingThreads = 0;
};

}  // namespace portico
