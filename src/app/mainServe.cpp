// portico-serve [options] [FOLDER]: serves a folder over HTTP/1.1 until
// Ctrl+C or SIGTERM. Exit status 0 after a stop, 1 when it cannot serve
// (the folder, the address or the port), 2 for a command line it does not
// take.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "app/PorticoServe.h"
#include "platform/Exception.h"
#include "platform/String.h"
#include "util/IdBaseComponent.h"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#endif

using namespace portico;

namespace {

volatile std::sig_atomic_t GStop = 0;

void OnStopSignal(int) { GStop = 1; }

// The arguments after the program's name, as the system hands them over
// (UTF-16 on Windows, whatever the console's code page).
std::vector<String> Arguments(int argc, char** argv) {
  std::vector<String> LArgs;
#ifdef _WIN32
  static_cast<void>(argc);
  static_cast<void>(argv);
  int LCount = 0;
  wchar_t** const LWide = ::CommandLineToArgvW(::GetCommandLineW(), &LCount);
  for (int i = 1; i < LCount; ++i) LArgs.emplace_back(reinterpret_cast<const Char*>(LWide[i]));
  ::LocalFree(LWide);
#else
  for (int i = 1; i < argc; ++i) LArgs.push_back(UTF8ToString(argv[i]));
#endif
  return LArgs;
}

void Print(std::FILE* AFile, const String& AText) {
  std::fputs(StringToUTF8(AText).c_str(), AFile);
  std::fflush(AFile);
}

}  // namespace

int main(int argc, char** argv) {
  TServeOptions LOptions;
  String LError;
  if (!ParseServeOptions(Arguments(argc, argv), LOptions, LError)) {
    Print(stderr, String(ServeProgramName) + u": " + LError + u" (see --help)\n");
    return 2;
  }
  if (LOptions.Help) {
    Print(stdout, ServeUsage());
    return 0;
  }
  if (LOptions.Version) {
    Print(stdout, String(ServeProgramName) + u" " + TIdBaseComponent::GetIdVersion() + u"\n");
    return 0;
  }

  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
  TPorticoServe LServe(LOptions);
  std::mutex LLogLock;
  if (!LOptions.Quiet) {
    LServe.Log = [&LLogLock](const String& ALine) {
      const std::lock_guard<std::mutex> LGuard(LLogLock);
      Print(stdout, ALine + u"\n");
    };
  }
  LServe.ErrorLog = [&LLogLock](const String& ALine) {
    const std::lock_guard<std::mutex> LGuard(LLogLock);
    Print(stderr, String(ServeProgramName) + u": " + ALine + u"\n");
  };
  try {
    LServe.Start();
  } catch (const Exception& E) {
    String LWhere;
    for (const String& LURL : LServe.URLs()) LWhere += (LWhere.empty() ? u"" : u", ") + LURL;
    Print(stderr, String(ServeProgramName) + u": cannot serve " + LOptions.Folder + u" on " + LWhere + u": " +
                      Trim(E.Message) + u"\n");
    return 1;
  }
  String LStarted = u"Serving " + LOptions.Folder + u"\n";
  for (const String& LURL : LServe.URLs()) LStarted += u"  " + LURL + u"\n";
  if (LServe.SameUserOnly()) LStarted += u"Only this user's programs may connect.\n";
  Print(stdout, LStarted);

  while (GStop == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  LServe.Stop();
  return 0;
}
