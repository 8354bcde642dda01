// The task that serves one client connection: what the server's events
// receive.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "io/IdTCPConnection.h"
#include "platform/Exception.h"
#include "tcpserver/IdTask.h"

namespace portico {

class TIdContext;
class TIdSocketHandle;
class TIdThreadSafeObjectList;

using TIdContextEvent = std::function<void(TIdContext* AContext)>;
// True: run again.
using TIdContextRun = std::function<bool(TIdContext* AContext)>;
using TIdContextExceptionEvent = std::function<void(TIdContext* AContext, const Exception& AException)>;

class TIdContext : public TIdTask {
public:
  // The context owns its connection. It joins AList (the server's live
  // contexts) only once its thread starts serving it, and leaves it when the
  // serving ends.
  TIdContext(std::unique_ptr<TIdTCPConnection> AConnection, TIdYarn* AYarn,
             TIdThreadSafeObjectList* AList = nullptr);
  // Leaves the list if still in it, then frees the connection.
  ~TIdContext() override;

  // The context no longer adds itself to its list or removes itself from it.
  void RemoveFromList() { FContextList = nullptr; }

  TIdTCPConnection* GetConnection() const { return FConnection.get(); }
  // The connection's socket (local and peer addresses); null without a
  // socket handler.
  TIdSocketHandle* GetBinding() const;

  // Since when (Ticks64) the connection waits for its peer's next request,
  // of which nothing has been handled yet; 0 while it is busy. A server at
  // its connection limit closes the connection that has waited longest.
  void SetWaitingSince(uint64_t ATicks) { FWaitingSince.store(ATicks, std::memory_order_relaxed); }
  uint64_t GetWaitingSince() const { return FWaitingSince.load(std::memory_order_relaxed); }

  TIdContextEvent OnBeforeRun;
  TIdContextRun OnRun;
  TIdContextEvent OnAfterRun;
  TIdContextExceptionEvent OnException;

protected:
  void AfterRun() override;
  void BeforeRun() override;
  bool Run() override;
  void HandleException(const Exception& AException) override;

private:
  TIdThreadSafeObjectList* FContextList;
  std::unique_ptr<TIdTCPConnection> FConnection;
  std::atomic<uint64_t> FWaitingSince{0};
};

// Makes the context of an accepted connection (the server's context class).
using TIdContextClass = std::function<std::unique_ptr<TIdContext>(
    std::unique_ptr<TIdTCPConnection> AConnection, TIdYarn* AYarn, TIdThreadSafeObjectList* AList)>;

}  // namespace portico
