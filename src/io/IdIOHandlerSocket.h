// An I/O handler whose transport is one socket binding.
#pragma once

#include <cstdint>
#include <memory>

#include "io/IdIOHandler.h"
#include "stack/IdSocketHandle.h"

namespace portico {

class TIdIOHandlerSocket : public TIdIOHandler {
public:
  using TIdIOHandler::TIdIOHandler;
  ~TIdIOHandlerSocket() override;

  // Also gives the handler an unconnected binding: a fresh one, or the old
  // one reset (its socket closed).
  void Open() override;
  void Close() override;
  // Bytes still to read keep a connection connected.
  bool Connected() override;
  void AfterAccept() override;
  // A missing file sends nothing and gives 0. With transfer enabled, no write
  // buffering and no intercept, the system sends the file on its own.
  int64_t WriteFile(const String& AFile, bool AEnableTransferFile = false) override;
  // By the system (the binding's ServeFileRange) when there is a socket and
  // no intercept, whether or not write buffering is on.
  void WriteFileRange(TFileStream& AFile, int64_t AOffset, int64_t ACount) override;

  bool BindingAllocated() const { return FBinding != nullptr && FBinding->GetHandleAllocated(); }
  TIdSocketHandle* GetBinding() const { return FBinding.get(); }
  bool GetUseNagle() const { return FBinding ? FBinding->GetUseNagle() : FUseNagle; }
  void SetUseNagle(bool AValue);
  TIdReuseSocket GetReuseSocket() const { return FBinding ? FBinding->ReuseSocket : FReuseSocket; }
  void SetReuseSocket(TIdReuseSocket AValue);

  // The local port range an outgoing connection binds in.
  uint16_t BoundPortMin = 0;
  uint16_t BoundPortMax = 0;
  TIdIPVersion IPVersion = Id_IPv4;

protected:
  bool SourceIsAvailable() override { return BindingAllocated(); }
  int32_t CheckForError(int32_t AErrorCode) override;
  [[noreturn]] void RaiseError(int32_t AError) override;

  std::unique_ptr<TIdSocketHandle> FBinding;

private:
  bool FUseNagle = true;
  TIdReuseSocket FReuseSocket = rsOSDependent;
};

}  // namespace portico
