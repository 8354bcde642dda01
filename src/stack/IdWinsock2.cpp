/*
 * Loads and starts the socket library once for the process and looks up its functions by name. The
 * published module handle is the only shared state: it is stored after a successful start, so a
 * non-null value means loaded and started. Lookups read it without the lock and raise while it is
 * still null.
 */
#ifdef _WIN32

#include "stack/IdWinsock2.h"

#include <winsock2.h>
#include <windows.h>

#include <mutex>

#include "platform/Format.h"
#include "stack/IdExceptionCore.h"
#include "stack/IdResourceStringsCore.h"
#include "stack/IdStackConsts.h"

namespace portico {

namespace {

std::mutex GLoadLock;
std::atomic<HMODULE> GWinsock{nullptr};

}  // namespace

bool Winsock2Loaded() { return GWinsock.load(std::memory_order_acquire) != nullptr; }

void InitializeWinSock() {
  std::lock_guard<std::mutex> LLock(GLoadLock);
  // Tested under the lock, so a thread that waited for another's load does not start the library
  // again.
  if (Winsock2Loaded()) return;
  // No "cannot find the library" dialog: the failure is reported as an
  // exception instead.
  const UINT LOldMode = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE LLibrary = ::LoadLibraryW(L"WS2_32.DLL");
  // Read at once, before restoring the error mode can overwrite it.
  const DWORD LLoadError = ::GetLastError();
  ::SetErrorMode(LOldMode);
  if (!LLibrary) throw EIdWinsockStubError(LLoadError, Format(RSWinsockLoadError, {u"WS2_32.DLL"}));
  using TStartup = int(WSAAPI*)(WORD, LPWSADATA);
  auto LStartup = reinterpret_cast<TStartup>(reinterpret_cast<void*>(::GetProcAddress(LLibrary, "WSAStartup")));
  WSADATA LData;
  // WSAStartup returns its error directly; the last-error call cannot be used before a successful
  // start.
  const int LResult = LStartup ? LStartup(0x0202, &LData) : static_cast<int>(ERROR_PROC_NOT_FOUND);
  if (LResult != 0) {
    ::FreeLibrary(LLibrary);
    throw EIdWinsockStubError(static_cast<uint32_t>(LResult), Format(RSWinsockLoadError, {u"WS2_32.DLL"}));
  }
  // Stays loaded until the process ends: sockets may outlive every stack.
  GWinsock.store(LLibrary, std::memory_order_release);
}

void* BindWinsockFunction(const char* AName) {
  const HMODULE LLibrary = GWinsock.load(std::memory_order_acquire);
  const String LName = ASCIIToString(AName);
  if (!LLibrary) throw EIdWinsockStubError(Id_WSANOTINITIALISED, Format(RSWinsockCallError, {LName}));
  void* LResult = reinterpret_cast<void*>(::GetProcAddress(LLibrary, AName));
  if (!LResult) throw EIdWinsockStubError(Id_WSAEINVAL, Format(RSWinsockCallError, {LName}));
  return LResult;
}

}  // namespace portico

#endif
