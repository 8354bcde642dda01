// The Windows Sockets library, loaded at run time: the program imports
// nothing from it, so it starts (and reports the failure itself) on a system
// whose socket library is missing or broken.
#pragma once

#ifdef _WIN32

#include <atomic>

namespace portico {

// Loads WS2_32.DLL and starts it (version 2.2), once; raises
// EIdWinsockStubError "Error on loading Winsock2 library (%s)".
void InitializeWinSock();
bool Winsock2Loaded();
// A function of the loaded library; EIdWinsockStubError "Error on call to
// Winsock2 library function %s" with 10093 when the library is not loaded,
// 10022 when it lacks the name.
void* BindWinsockFunction(const char* AName);

// A function of the socket library, bound on its first call. Racing first
// calls store the same address, so the slot needs no lock.
template <class TFunc>
class TIdWinsockSlot {
public:
  explicit constexpr TIdWinsockSlot(const char* AName) : FName(AName) {}
  TIdWinsockSlot(const TIdWinsockSlot&) = delete;
  TIdWinsockSlot& operator=(const TIdWinsockSlot&) = delete;

  template <class... A>
  auto operator()(A... Args) {
    TFunc LFunc = FFunc.load(std::memory_order_acquire);
    if (!LFunc) {
      LFunc = reinterpret_cast<TFunc>(BindWinsockFunction(FName));
      FFunc.store(LFunc, std::memory_order_release);
    }
    return LFunc(Args...);
  }

private:
  const char* FName;
  std::atomic<TFunc> FFunc{nullptr};
};

}  // namespace portico

#endif
