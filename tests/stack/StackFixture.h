// Shared pieces of the socket tests: a fixture holding a use reference on
// the stack, loopback connections, bounded waits, descriptor counts, a
// process left without a free descriptor and connections aborted with a
// reset.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "stack/IdSocketHandle.h"
#include "stack/IdStack.h"
#include "stack/IdStackBSDBase.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>
#endif

// Long enough for a loaded machine; a test that reaches it has hung.
inline constexpr auto kHangLimit = std::chrono::seconds(20);

template <class T>
bool Finished(std::future<T>& AFuture) {
  return AFuture.wait_for(kHangLimit) == std::future_status::ready;
}

// Open descriptors of this process (Linux), -1 where unknown.
inline int OpenDescriptors() {
#ifdef _WIN32
  return -1;
#else
  int LCount = 0;
  if (DIR* LDir = ::opendir("/proc/self/fd")) {
    while (::readdir(LDir)) ++LCount;
    ::closedir(LDir);
  }
  return LCount;
#endif
}

#ifndef _WIN32
// Leaves this process no free descriptor: the limit is lowered to just
// above the highest open one (a wait on a socket still works; a limit of
// nought would fail it too), and the free ones below it are taken. Release,
// or the end of the object, raises the limit first and then gives them back,
// so whatever another thread opens meanwhile has room beside them.
class TNoDescriptorLeft {
public:
  TNoDescriptorLeft() {
    ::getrlimit(RLIMIT_NOFILE, &FLimit);
    int LHighest = 0;
    if (DIR* LDir = ::opendir("/proc/self/fd")) {
      while (const dirent* LEntry = ::readdir(LDir)) LHighest = std::max(LHighest, std::atoi(LEntry->d_name));
      ::closedir(LDir);
    }
    const rlimit LNone{static_cast<rlim_t>(LHighest) + 1, FLimit.rlim_max};
    FLowered = ::setrlimit(RLIMIT_NOFILE, &LNone) == 0;
    for (int LFd; FLowered && (LFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) FTaken.push_back(LFd);
  }
  ~TNoDescriptorLeft() { Release(); }
  TNoDescriptorLeft(const TNoDescriptorLeft&) = delete;
  TNoDescriptorLeft& operator=(const TNoDescriptorLeft&) = delete;

  // False when the limit could not be lowered.
  bool Full() const { return FLowered; }
  void Release() {
    if (!FLowered) return;
    FLowered = false;
    ::setrlimit(RLIMIT_NOFILE, &FLimit);
    for (const int LFd : FTaken) ::close(LFd);
    FTaken.clear();
  }

private:
  rlimit FLimit{};
  bool FLowered = false;
  std::vector<int> FTaken;
};
#endif

// Aborts AHandle's connection: APeer gets a reset instead of an orderly
// close. Data left unread and a zero linger time both make the system reset.
inline void Abort(portico::TIdSocketHandle& AHandle, portico::TIdSocketHandle& APeer) {
#ifdef _WIN32
  const uint16_t LLinger[2] = {1, 0};
#else
  const int32_t LLinger[2] = {1, 0};
#endif
  const portico::TIdStackSocketHandle LSocket = AHandle.GetHandle();
  portico::GBSDStack->SetSocketOption(LSocket, portico::Id_SOL_SOCKET, portico::Id_SO_LINGER, LLinger,
                                      static_cast<int32_t>(sizeof(LLinger)));
  APeer.Send(u"unread");
  ASSERT_TRUE(AHandle.Readable(portico::IdTimeoutInfinite));
  // Closed without the orderly shutdown a binding does first.
  AHandle.SetHandle(portico::Id_INVALID_SOCKET);
  portico::GBSDStack->WSCloseSocket(LSocket);
}

class StackTest : public ::testing::Test {
protected:
  void SetUp() override {
    FDescriptors = OpenDescriptors();
    portico::TIdStack::IncUsage();
  }
  void TearDown() override {
    portico::TIdStack::DecUsage();
    // Every socket a test made is gone again, whatever it raised.
    EXPECT_EQ(OpenDescriptors(), FDescriptors);
  }

  using PHandle = std::unique_ptr<portico::TIdSocketHandle>;

  static PHandle NewHandle(portico::TIdIPVersion AIPVersion = portico::Id_IPv4) {
    PHandle LResult(new portico::TIdSocketHandle(nullptr));
    LResult->SetIPVersion(AIPVersion);
    return LResult;
  }

  // A socket listening on AIP and an ephemeral port.
  static PHandle Listening(const portico::String& AIP = u"127.0.0.1",
                           portico::TIdIPVersion AIPVersion = portico::Id_IPv4) {
    PHandle LResult = NewHandle(AIPVersion);
    LResult->AllocateSocket();
    LResult->IP = AIP;
    LResult->Port = 0;
    LResult->Bind();
    LResult->Listen(5);
    return LResult;
  }

  static PHandle ConnectTo(const portico::TIdSocketHandle& AListener) {
    PHandle LResult = NewHandle(AListener.GetIPVersion());
    LResult->AllocateSocket();
    LResult->SetPeer(AListener.IP, AListener.Port, AListener.GetIPVersion());
    LResult->Connect();
    return LResult;
  }

  // Both ends of one loopback connection.
  struct TPair {
    PHandle Listener, Client, Server;
  };
  static TPair Connected(const portico::String& AIP = u"127.0.0.1",
                         portico::TIdIPVersion AIPVersion = portico::Id_IPv4) {
    TPair LPair;
    LPair.Listener = Listening(AIP, AIPVersion);
    LPair.Client = ConnectTo(*LPair.Listener);
    LPair.Server = NewHandle();
    EXPECT_TRUE(LPair.Server->Accept(LPair.Listener->GetHandle()));
    return LPair;
  }

  int FDescriptors = -1;
};
