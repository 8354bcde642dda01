// Stopping a TCP server that holds many idle connections: clients connected
// and sending nothing, each with its thread blocked in a read. The time is
// that of Active = false alone, from the call until every thread has ended
// and every socket is closed.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "io/IdIOHandler.h"
#include "io/IdTCPConnection.h"
#include "stack/IdSocketHandle.h"
#include "stack/IdStack.h"
#include "tcpserver/IdCustomTCPServer.h"

using namespace portico;

namespace {

void BM_StopWithIdleConnections(benchmark::State& AState) {
  const int LConnections = static_cast<int>(AState.range(0));
  TIdStack::IncUsage();
  std::unique_ptr<TIdTCPServer> LServer(Create<TIdTCPServer>(nullptr));
  LServer->OnExecute = [](TIdContext* AContext) { AContext->GetConnection()->GetIOHandler()->ReadLn(); };
  TIdSocketHandle* const LBinding = LServer->GetBindings()->Add();
  LBinding->IP = u"127.0.0.1";
  for (auto _ : AState) {
    AState.PauseTiming();
    LServer->SetActive(true);
    std::vector<std::unique_ptr<TIdSocketHandle>> LClients;
    for (int i = 0; i < LConnections; ++i) {
      auto LClient = std::make_unique<TIdSocketHandle>(nullptr);
      LClient->AllocateSocket();
      LClient->SetPeer(u"127.0.0.1", LBinding->Port);
      LClient->Connect();
      LClients.push_back(std::move(LClient));
    }
    // Every connection is being served before the stop begins.
    while (LServer->GetContexts()->Count() < LConnections) std::this_thread::yield();
    AState.ResumeTiming();
    LServer->SetActive(false);
    AState.PauseTiming();
    LClients.clear();
    LBinding->Port = 0;
    AState.ResumeTiming();
  }
  LServer.reset();
  TIdStack::DecUsage();
}

}  // namespace

BENCHMARK(BM_StopWithIdleConnections)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
