// An I/O handler over an in-memory transport: a test scripts what the peer
// does (sends blocks, closes, resets, goes quiet) and reads what was sent.
// Every receive takes the next scripted event; with none left, waiting for
// data times out at once.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>

#include "io/IdIOHandler.h"
#include "stack/IdExceptionCore.h"
#include "stack/IdStack.h"

class TMemoryIOHandler : public portico::TIdIOHandler {
public:
  using TIdIOHandler::TIdIOHandler;

  // One block the peer sends; a receive takes at most RecvBufferSize of it.
  void PeerSends(std::string_view ABytes) { FEvents.push_back({EventKind::Data, std::string(ABytes), 0}); }
  void PeerCloses() { FEvents.push_back({EventKind::Close, {}, 0}); }
  // A receive that fails with a socket error code (10054 for a reset).
  void PeerFails(int32_t ACode) { FEvents.push_back({EventKind::Error, {}, ACode}); }

  void Open() override {
    TIdIOHandler::Open();
    FTransportOpen = true;
  }
  void Close() override {
    TIdIOHandler::Close();
    FTransportOpen = false;
  }
  void CheckForDisconnect(bool ARaiseExceptionIfDisconnected = true, bool AIgnoreBuffer = false) override {
    bool LDisconnected = !FTransportOpen;
    if (FClosedGracefully) {
      if (FTransportOpen) Close();
      LDisconnected = true;
    }
    if (LDisconnected && (InputBufferIsEmpty() || AIgnoreBuffer) && ARaiseExceptionIfDisconnected)
      throw portico::EIdConnClosedGracefully(u"Connection Closed Gracefully.");
  }
  bool Readable(int32_t /*AMSec*/) override { return !FEvents.empty(); }
  // As a socket handler: bytes still to read keep it connected.
  bool Connected() override { return (FTransportOpen && TIdIOHandler::Connected()) || !InputBufferIsEmpty(); }

  // Everything sent, in order, and each send's size.
  std::string Sent;
  std::deque<int32_t> Sends;
  // The most one send takes (partial sends).
  int32_t MaxSend = INT32_MAX;
  // Set: sends fail with this code.
  int32_t SendError = 0;

protected:
  int32_t ReadDataFromSource(uint8_t* ABuffer, int32_t ALength) override {
    Event& LNext = FEvents.front();
    switch (LNext.Kind) {
      case EventKind::Close:
        FEvents.pop_front();
        return 0;
      case EventKind::Error:
        FLastError = LNext.Code;
        FEvents.pop_front();
        return -1;
      case EventKind::Data:
        break;
    }
    const int32_t LCount = std::min<int32_t>(ALength, static_cast<int32_t>(LNext.Bytes.size()));
    std::memcpy(ABuffer, LNext.Bytes.data(), static_cast<size_t>(LCount));
    LNext.Bytes.erase(0, static_cast<size_t>(LCount));
    if (LNext.Bytes.empty()) FEvents.pop_front();
    return LCount;
  }
  int32_t WriteDataToTarget(const uint8_t* ABuffer, int32_t ALength) override {
    if (SendError != 0) {
      FLastError = SendError;
      return -1;
    }
    const int32_t LCount = std::min(ALength, MaxSend);
    Sent.append(reinterpret_cast<const char*>(ABuffer), static_cast<size_t>(LCount));
    Sends.push_back(LCount);
    return LCount;
  }
  bool SourceIsAvailable() override { return FTransportOpen; }
  int32_t CheckForError(int32_t AErrorCode) override {
    if (AErrorCode >= 0) return AErrorCode;
    if (FLastError == 10053 || FLastError == 10054 || FLastError == 10058 || FLastError == 10060)
      return FLastError;
    portico::GStack->RaiseSocketError(FLastError);
  }
  [[noreturn]] void RaiseError(int32_t AError) override { portico::GStack->RaiseSocketError(AError); }

private:
  enum class EventKind { Data, Close, Error };
  struct Event {
    EventKind Kind;
    std::string Bytes;
    int32_t Code;
  };
  std::deque<Event> FEvents;
  bool FTransportOpen = false;
  int32_t FLastError = 0;
};
