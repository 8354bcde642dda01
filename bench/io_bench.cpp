// Connection I/O on a loopback socket pair, each beside the plain system
// loop that does the same work in the same run:
// - header blocks read as lines (ReadLn + Capture) against a recv loop that
//   only finds the line ends (items/s = lines);
// - a 100 MiB file sent with WriteFile against a sendfile loop (bytes/s).
// The figures that matter are the ratios of each pair.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "io/IdIOHandlerStack.h"
#include "io/IdServerIOHandlerStack.h"
#include "platform/Classes.h"
#include "platform/OS.h"
#include "platform/Streams.h"
#include "stack/IdSocketHandle.h"
#include "stack/IdStack.h"

using namespace portico;

namespace {

constexpr int kBlocks = 2000;
// The per-block line count feeds the items/s figure of both header benchmarks, so it must match
// what HeaderBlocks builds: 1 + 10 + 1 = 12.
constexpr int kLinesPerBlock = 12;  // request line, ten headers, the empty line
constexpr int64_t kFileSize = 100ll * 1024 * 1024;

// Joins kBlocks copies of one block into a single string, so building the text stays out of the
// timed loops. The closing empty line is what ends each Capture call.
std::string HeaderBlocks() {
  std::string LBlock = "GET /some/where/index.html?q=1 HTTP/1.1\r\n";
  for (int i = 0; i < 10; ++i)
    LBlock += "X-Header-" + std::to_string(i) + ": a value of a usual length, text/html; q=0.9\r\n";
  LBlock += "\r\n";
  std::string LAll;
  for (int i = 0; i < kBlocks; ++i) LAll += LBlock;
  return LAll;
}

// A connected pair: a raw client socket and the accepted server handler.
struct TLoopback {
  // The stack's usage count is raised before any socket is made. No port is set before Bind, so
  // the client takes the one to connect to from Listener->Port afterwards.
  TLoopback() {
    TIdStack::IncUsage();
    Listener = std::make_unique<TIdSocketHandle>(nullptr);
    Listener->AllocateSocket();
    Listener->IP = u"127.0.0.1";
    Listener->Bind();
    Listener->Listen(5);
    Client = std::make_unique<TIdSocketHandle>(nullptr);
    Client->AllocateSocket();
    Client->SetPeer(u"127.0.0.1", Listener->Port);
    // Connecting before Accept on the same thread works because the system completes the handshake
    // for a listening socket and queues the connection.
    Client->Connect();
    ServerIO.reset(Create<TIdServerIOHandlerStack>(nullptr));
    // release() gives up the accepted handler, and Server becomes its sole owner under the
    // narrower type.
    Server.reset(static_cast<TIdIOHandlerStack*>(ServerIO->Accept(Listener.get(), nullptr, nullptr).release()));
  }
  // The members are reset by hand because they would otherwise be destroyed after this body, and
  // so after DecUsage has given up the stack.
  ~TLoopback() {
    Server.reset();
    ServerIO.reset();
    Client.reset();
    Listener.reset();
    TIdStack::DecUsage();
  }
  int ServerSocket() const { return static_cast<int>(Server->GetBinding()->GetHandle()); }
  int ClientSocket() const { return static_cast<int>(Client->GetHandle()); }

  std::unique_ptr<TIdSocketHandle> Listener, Client;
  std::unique_ptr<TIdServerIOHandlerStack> ServerIO;
  std::unique_ptr<TIdIOHandlerStack> Server;
};

// send may take only part of the data, so the pointer and the remaining length move on by what was
// taken. MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
// the program.
void SendAll(int ASocket, const char* AData, size_t ALength) {
  while (ALength > 0) {
    const ssize_t n = ::send(ASocket, AData, ALength, MSG_NOSIGNAL);
    if (n <= 0) return;
    AData += n;
    ALength -= static_cast<size_t>(n);
  }
}

// Counts bytes instead of waiting for a close, since the connection stays open between iterations.
// The static block is shared by all callers, so only one drain may run at a time; each benchmark
// joins its receiver before starting another.
void DrainBytes(int ASocket, int64_t ACount) {
  static char LBlock[1 << 16];
  while (ACount > 0) {
    const ssize_t n = ::recv(ASocket, LBlock, sizeof(LBlock), 0);
    if (n <= 0) return;
    ACount -= n;
  }
}

void BM_HeaderBlocks_Capture(benchmark::State& AState) {
  TLoopback L;
  const std::string LData = HeaderBlocks();
  TStringList LHeaders;
  for (auto _ : AState) {
    // The sender needs its own thread: an iteration carries over a megabyte, and a blocking send
    // could fill the socket buffers with nobody reading.
    std::thread LSender(SendAll, L.ClientSocket(), LData.data(), LData.size());
    for (int i = 0; i < kBlocks; ++i) {
      // ReadLn takes the request line; Capture then takes the ten headers and stops at the empty
      // line, leaving the connection at the next block.
      benchmark::DoNotOptimize(L.Server->ReadLn());
      LHeaders.Clear();
      L.Server->Capture(&LHeaders, u"", false);
    }
    LSender.join();
  }
  // One iteration counts as 2000 * 12 = 24000 lines, worked out from the constants and not from
  // what was read.
  AState.SetItemsProcessed(AState.iterations() * kBlocks * kLinesPerBlock);
  AState.SetBytesProcessed(AState.iterations() * static_cast<int64_t>(LData.size()));
}

void BM_HeaderBlocks_RawRecv(benchmark::State& AState) {
  TLoopback L;
  const std::string LData = HeaderBlocks();
  std::string LBuffer(32768, '\0');
  for (auto _ : AState) {
    std::thread LSender(SendAll, L.ClientSocket(), LData.data(), LData.size());
    // The byte count ends the iteration, because another recv on the open connection would block
    // once everything has arrived.
    size_t LLeft = LData.size();
    int64_t LLines = 0;
    while (LLeft > 0) {
      const ssize_t n = ::recv(L.ServerSocket(), LBuffer.data(), LBuffer.size(), 0);
      if (n <= 0) break;
      // Each search covers only what is left of the n bytes received, and ++p steps past the line
      // end just found. A line split over two receives still counts once, as only its LF is looked
      // for.
      for (const char* p = LBuffer.data(); (p = static_cast<const char*>(
                                                 std::memchr(p, '\n', LBuffer.data() + n - p))) != nullptr;
           ++p)
        ++LLines;
      LLeft -= static_cast<size_t>(n);
    }
    benchmark::DoNotOptimize(LLines);
    LSender.join();
  }
  AState.SetItemsProcessed(AState.iterations() * kBlocks * kLinesPerBlock);
  AState.SetBytesProcessed(AState.iterations() * static_cast<int64_t>(LData.size()));
}

// The 100 MiB file, made once.
const String& BigFile() {
  // The static's initializer runs on the first call only, so both file benchmarks share one file.
  // The process id in its name keeps runs at the same time apart.
  static const String LName = [] {
    const String LFile = GetTempDirectory() + u"portico-io-bench-" + IntToStr(static_cast<int64_t>(::getpid()));
    TFileStream LOut(LFile, fmCreate);
    std::string LChunk(1 << 20, 'x');
    for (int64_t i = 0; i < kFileSize; i += static_cast<int64_t>(LChunk.size()))
      LOut.WriteBuffer(LChunk.data(), static_cast<int64_t>(LChunk.size()));
    std::atexit([] { DeleteFile(BigFile()); });
    return LFile;
  }();
  return LName;
}

void BM_File_WriteFile(benchmark::State& AState) {
  TLoopback L;
  // Fetched before the loop, so that creating the file is not timed.
  const String& LFile = BigFile();
  for (auto _ : AState) {
    std::thread LReceiver(DrainBytes, L.ClientSocket(), kFileSize);
    benchmark::DoNotOptimize(L.Server->WriteFile(LFile, true));
    // Joining inside the loop makes the time cover delivery to the peer, not just handing the file
    // to the system.
    LReceiver.join();
  }
  AState.SetBytesProcessed(AState.iterations() * kFileSize);
}

void BM_File_RawSendfile(benchmark::State& AState) {
  TLoopback L;
  const std::string LFile = StringToUTF8(BigFile());
  for (auto _ : AState) {
    std::thread LReceiver(DrainBytes, L.ClientSocket(), kFileSize);
    // Opened and closed in every iteration, as WriteFile too is given a name and not an open file.
    const int LFd = ::open(LFile.c_str(), O_RDONLY | O_CLOEXEC);
    off_t LOffset = 0;
    // sendfile moves LOffset on by what it sent, so a partial send resumes at the right place.
    while (LOffset < kFileSize)
      if (::sendfile(L.ServerSocket(), LFd, &LOffset, static_cast<size_t>(kFileSize - LOffset)) <= 0) break;
    ::close(LFd);
    LReceiver.join();
  }
  AState.SetBytesProcessed(AState.iterations() * kFileSize);
}

}  // namespace

// Wall-clock time is used because the work is shared with a second thread and includes waiting,
// which the main thread's CPU time would miss.
BENCHMARK(BM_HeaderBlocks_Capture)->UseRealTime();
BENCHMARK(BM_HeaderBlocks_RawRecv)->UseRealTime();
BENCHMARK(BM_File_WriteFile)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_File_RawSendfile)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
