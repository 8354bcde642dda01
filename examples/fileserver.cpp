// The program's file server without its window: the same server component,
// settings and handler, listening on an address and port of your choice.
//
//   portico_fileserver [--keep-alive] [PORT [IP]]   (default: 6582 127.0.0.1)
//
// --keep-alive sets the server's KeepAlive, which the program leaves off:
// connections then carry more than one request. It prints
// "listening on IP:PORT" once it serves (PORT 0 takes a free one) and stops
// on Ctrl+C or SIGTERM, as the window does when it closes: every connection
// ends before the program does.
//
// It also shows how an application puts the engine to work: an object that
// owns a TIdHTTPServer and gives it an OnCommandGet handler (here the
// window's form, src/app/Unit1.cpp), one binding per address, SetActive(true)
// to start and SetActive(false), or freeing the server, to stop.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "app/Unit1.h"
#include "http/IdCustomHTTPServer.h"
#include "platform/Exception.h"
#include "platform/String.h"
#include "stack/IdSocketHandle.h"

using namespace portico;

namespace {

volatile std::sig_atomic_t GStop = 0;

void OnStopSignal(int) {
  GStop = 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool LKeepAlive = argc > 1 && std::string(argv[1]) == "--keep-alive";
  const int LFirst = LKeepAlive ? 2 : 1;
  int32_t LPort = StartPort;
  if (argc > LFirst + 2 || (argc > LFirst && !TryStrToInt(ASCIIToString(argv[LFirst]), LPort)) || LPort < 0 ||
      LPort > 65535) {
    std::fprintf(stderr, "usage: %s [--keep-alive] [PORT [IP]]\n", argv[0]);
    return 2;
  }
  const String LIP = argc > LFirst + 1 ? ASCIIToString(argv[LFirst + 1]) : String(StartIP);

  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);

  TForm1 LForm;
  TIdHTTPServer* const LServer = LForm.IdHTTPServer1;
  LServer->KeepAlive = LKeepAlive;
  TIdSocketHandle* const LBinding = LServer->GetBindings()->Add();
  LBinding->IP = LIP;
  LBinding->Port = static_cast<uint16_t>(LPort);
  try {
    LServer->SetActive(true);
  } catch (const Exception& E) {
    std::fprintf(stderr, "cannot listen on %s:%d: %s\n", StringToUTF8(LIP).c_str(), LPort, E.what());
    return 1;
  }
  std::printf("listening on %s:%u\n", StringToUTF8(LBinding->IP).c_str(), unsigned(LBinding->Port));
  std::fflush(stdout);

  while (GStop == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  LServer->SetActive(false);
  return 0;
}
