// The socket path of one connection on loopback: a one-byte round trip
// through two bindings (what a request and its answer cost at the least), a
// stream of sends of a given size into a reading thread, and a whole file
// handed to the system against the same file sent with plain sends.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/OS.h"
#include "platform/Streams.h"
#include "stack/IdSocketHandle.h"
#include "stack/IdStack.h"

using namespace portico;

namespace {

using PHandle = std::unique_ptr<TIdSocketHandle>;

struct TConnection {
  PHandle Listener{new TIdSocketHandle(nullptr)};
  PHandle Client{new TIdSocketHandle(nullptr)};
  PHandle Server{new TIdSocketHandle(nullptr)};

  TConnection() {
    Listener->AllocateSocket();
    Listener->IP = u"127.0.0.1";
    Listener->Bind();
    Listener->Listen(1);
    Client->AllocateSocket();
    Client->SetPeer(u"127.0.0.1", Listener->Port);
    Client->Connect();
    Server->Accept(*Listener);
  }
};

// Reads everything the server side sends until it closes.
void Drain(TIdSocketHandle& AHandle) {
  std::vector<uint8_t> LBuffer(256 * 1024);
  while (AHandle.Receive(LBuffer.data(), static_cast<int32_t>(LBuffer.size())) > 0) {
  }
}

void BM_RoundTrip(benchmark::State& AState) {
  TIdStack::IncUsage();
  {
    TConnection LConnection;
    LConnection.Client->SetUseNagle(false);
    LConnection.Server->SetUseNagle(false);
    uint8_t LByte = 1;
    for (auto _ : AState) {
      LConnection.Client->Send(&LByte, 1);
      LConnection.Server->Receive(&LByte, 1);
      LConnection.Server->Send(&LByte, 1);
      LConnection.Client->Receive(&LByte, 1);
    }
  }
  TIdStack::DecUsage();
}
BENCHMARK(BM_RoundTrip);

void BM_Stream(benchmark::State& AState) {
  TIdStack::IncUsage();
  {
    TConnection LConnection;
    std::thread LReader([&] { Drain(*LConnection.Client); });
    const std::vector<uint8_t> LData(static_cast<size_t>(AState.range(0)), 'x');
    for (auto _ : AState) {
      for (int32_t LSent = 0; LSent < static_cast<int32_t>(LData.size());) {
        LSent += LConnection.Server->Send(LData.data() + LSent, static_cast<int32_t>(LData.size()) - LSent);
      }
    }
    AState.SetBytesProcessed(AState.iterations() * AState.range(0));
    LConnection.Server->CloseSocket();
    LReader.join();
  }
  TIdStack::DecUsage();
}
BENCHMARK(BM_Stream)->Arg(1024)->Arg(64 * 1024)->Arg(1024 * 1024);

// A file of 8 MiB, sent whole by the system or read and sent in 64 KiB
// pieces.
void BM_File(benchmark::State& AState) {
  constexpr int64_t kSize = 8 * 1024 * 1024;
  const String LName = GetTempDirectory() + u"portico-socket-bench-" + IntToStr(static_cast<int64_t>(GetCurrentThreadId()));
  {
    TFileStream LFile(LName, fmCreate);
    const std::string LChunk(64 * 1024, 'f');
    for (int64_t i = 0; i < kSize; i += static_cast<int64_t>(LChunk.size())) {
      LFile.WriteBuffer(LChunk.data(), static_cast<int64_t>(LChunk.size()));
    }
  }
  TIdStack::IncUsage();
  {
    TConnection LConnection;
    std::thread LReader([&] { Drain(*LConnection.Client); });
    std::vector<uint8_t> LBuffer(64 * 1024);
    for (auto _ : AState) {
      if (AState.range(0) == 1) {
        benchmark::DoNotOptimize(LConnection.Server->ServeFile(LName));
      } else {
        TFileStream LFile(LName, fmOpenRead);
        for (int64_t LRead; (LRead = LFile.Read(LBuffer.data(), static_cast<int64_t>(LBuffer.size()))) > 0;) {
          for (int32_t LSent = 0; LSent < LRead;) {
            LSent += LConnection.Server->Send(LBuffer.data() + LSent, static_cast<int32_t>(LRead) - LSent);
          }
        }
      }
    }
    AState.SetBytesProcessed(AState.iterations() * kSize);
    LConnection.Server->CloseSocket();
    LReader.join();
  }
  TIdStack::DecUsage();
  DeleteFile(LName);
}
BENCHMARK(BM_File)->ArgName("whole")->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
