/*
 * Runs a TCP server with one listener thread per binding and one thread for each connection it
 * serves. A listener step takes a yarn, accepts a client, checks the peer and the connection
 * limit, then hands a context to the yarn's thread, which calls back into the server to connect,
 * execute and disconnect. Starting goes through SetActive and Startup, which supply a missing I/O
 * handler and scheduler before binding. Stopping ends the listeners first, then the connections,
 * then the implicit scheduler, then the I/O handler. The threads meet in the locked context list;
 * FTerminatingContexts covers contexts that join it late.
 */
#include "tcpserver/IdCustomTCPServer.h"

#include <utility>

#include "io/IdIOHandler.h"
#include "io/IdIOHandlerSocket.h"
#include "io/IdIntercept.h"
#include "io/IdServerIOHandlerStack.h"
#include "io/IdTCPConnection.h"
#include "platform/Format.h"
#include "stack/IdIPAddress.h"
#include "stack/IdStack.h"
#include "tcpserver/IdResourceStringsTCPServer.h"
#include "tcpserver/IdSchedulerOfThreadDefault.h"

namespace portico {

namespace {

bool IsLoopbackIP(const String& AIP, TIdIPVersion AIPVersion) {
  const std::unique_ptr<TIdIPAddress> LAddress(TIdIPAddress::MakeAddressObject(AIP, AIPVersion));
  return LAddress && LAddress->IsLoopback();
}

// A connection on loopback is from this machine, and then from a program of
// this process's user or refused.
bool SameUserOrNotLoopback(const TIdSocketHandle& ABinding, TIdPeerUserLookup* ALookup) {
  const TIdIPVersion LVersion = ABinding.GetIPVersion();
  if (!IsLoopbackIP(ABinding.IP, LVersion) && !IsLoopbackIP(ABinding.PeerIP, LVersion)) return true;
  return ALookup != nullptr &&
         ALookup->PeerIsSameUser(ABinding.IP, ABinding.Port, ABinding.PeerIP, ABinding.PeerPort, LVersion);
}

}  // namespace

// ----------------------------------------------------------- listener thread

TIdListenerThread::TIdListenerThread(TIdCustomTCPServer* AServer, TIdSocketHandle* ABinding)
    : TIdThread(true, true), FBinding(ABinding), FServer(AServer) {}

// The wait comes first because a running thread still uses FPeerUserLookup and OnBeforeRun, which
// are destroyed right after this body.
TIdListenerThread::~TIdListenerThread() { WaitForEnd(); }

void TIdListenerThread::BeforeRun() {
  TIdThread::BeforeRun();
  if (OnBeforeRun) OnBeforeRun(this);
}

void TIdListenerThread::AfterRun() {
  TIdThread::AfterRun();
  FBinding->CloseSocket();
}

TIdPeerUserLookup* TIdListenerThread::GetPeerUserLookup() {
  // Needs no lock, as DoCheckPeer asks for it on the listener's own thread. A null result is not
  // remembered, so the next call asks the stack again.
  if (FPeerUserLookup == nullptr) FPeerUserLookup = GStack->NewPeerUserLookup();
  return FPeerUserLookup.get();
}

void TIdListenerThread::Run() {
  // What the step makes is held here until the yarn's thread takes it: on
  // any other way out, the context (with its connection and I/O handler)
  // is freed and the yarn given back.
  try {
    // The yarn is taken before the wait for a client, so a scheduler that refuses one raises here
    // and this step accepts nobody.
    TIdYarnLease LYarn(FServer->GetScheduler());
    std::unique_ptr<TIdIOHandler> LIOHandler =
        FServer->GetIOHandler()->Accept(FBinding, [this] { return GetStopped(); }, LYarn.Get());
    if (LIOHandler == nullptr) {
      Stop();
      return;
    }
    std::unique_ptr<TIdTCPConnection> LConnection = CreateUnique<TIdTCPConnection>(nullptr);
    LConnection->SetIOHandler(std::move(LIOHandler));
    TIdIOHandlerSocket* const LSocket = LConnection->GetSocket();
    // The check comes before the connection limit, so a refused peer never makes
    // CloseLongestWaiting close somebody else's connection.
    if (!FServer->DoCheckPeer(this, LSocket != nullptr ? LSocket->GetBinding() : nullptr)) {
      ++FServer->FRefusedPeers;
      LConnection->Disconnect(true);
      return;
    }
    // With MaxConnections 2 and two contexts listed, the count test fails and CloseLongestWaiting
    // is asked. If it closes one, the new connection is served, and the list may hold three until
    // the closed one's thread ends. If none waits, the new connection is closed.
    if (FServer->MaxConnections > 0 &&
        !FServer->GetContexts()->IsCountLessThan(static_cast<uint32_t>(FServer->MaxConnections)) &&
        !FServer->CloseLongestWaiting()) {
      FServer->DoMaxConnectionsExceeded(LConnection->GetIOHandler());
      LConnection->Disconnect(true);
      return;
    }
    std::unique_ptr<TIdServerContext> LContext =
        FServer->ContextClass(std::move(LConnection), LYarn.Get(), FServer->GetContexts());
    LContext->SetServer(FServer);
    LContext->OnBeforeRun = [Server = FServer](TIdContext* AContext) { Server->ContextConnected(AContext); };
    LContext->OnRun = [Server = FServer](TIdContext* AContext) { return Server->DoExecute(AContext); };
    LContext->OnAfterRun = [Server = FServer](TIdContext* AContext) { Server->ContextDisconnected(AContext); };
    LContext->OnException = [Server = FServer](TIdContext* AContext, const Exception& AException) {
      Server->DoException(AContext, AException);
    };
    // Called on the listener thread before the yarn starts, so OnContextCreated can set up the
    // context while no other thread runs it.
    FServer->ContextCreated(LContext.get());
    // The yarn's thread takes the context, and with it the connection, first
    // thing: if starting the thread fails, giving the yarn back frees them.
    LYarn.Start(std::move(LContext));
  } catch (...) {
    FServer->DoListenException(this, *CaptureCurrentException());
  }
}

// ------------------------------------------------------------------ server

void TIdCustomTCPServer::InitComponent() {
  TIdComponent::InitComponent();
  FBindings = std::make_unique<TIdSocketHandles>(this);
  FContexts = std::make_unique<TIdThreadSafeObjectList>();
  ContextClass = [](std::unique_ptr<TIdTCPConnection> AConnection, TIdYarn* AYarn, TIdThreadSafeObjectList* AList) {
    return std::make_unique<TIdServerContext>(std::move(AConnection), AYarn, AList);
  };
}

TIdCustomTCPServer::~TIdCustomTCPServer() {
  SetActive(false);
  // Shutdown keeps an implicit I/O handler for the next start, so it is freed here.
  SetIOHandler(nullptr);
}

void TIdCustomTCPServer::Loaded() {
  TIdComponent::Loaded();
  if (FActive) {
    // Loading only recorded the flag. It is cleared first because SetActive(true) would otherwise
    // find no change and return without starting.
    FActive = false;
    SetActive(true);
  }
}

void TIdCustomTCPServer::SetActive(bool AValue) {
  if ((GetComponentState() & (csDesigning | csLoading)) != 0) {
    FActive = AValue;
    return;
  }
  if (AValue == FActive) return;
  if (AValue) {
    CheckOkToBeActive();
    try {
      Startup();
    } catch (...) {
      // The stop sequence undoes whatever was started.
      FActive = true;
      // FActive has to be true for this call, or it would return early and leave the half-started
      // parts in place.
      SetActive(false);
      throw;
    }
    FActive = true;
  } else {
    // Cleared before Shutdown, because Shutdown may call SetScheduler(nullptr), which raises while
    // FActive is true.
    FActive = false;
    Shutdown();
  }
}

void TIdCustomTCPServer::SetBindings(const TIdSocketHandles* AValue) { FBindings->Assign(AValue); }

void TIdCustomTCPServer::SetDefaultPort(uint16_t AValue) { FBindings->DefaultPort = AValue; }

void TIdCustomTCPServer::SetSameUserPeersOnly(bool AValue) {
  if (AValue && !GStack->SupportsPeerUserCheck()) throw EIdException(String(RSTCPServerPeerUserNotSupported));
  FSameUserPeersOnly = AValue;
}

void TIdCustomTCPServer::SetIntercept(TIdServerIntercept* AValue) { SetReference(FIntercept, AValue); }

// Points VField at AValue and frees what it pointed at if the server made it
// (once the reference is dropped, so the free sends no notice here).
template <class T, class TImplicit>
void TIdCustomTCPServer::ReplaceImplicit(T*& VField, std::unique_ptr<TImplicit>& VImplicit, T* AValue) {
  const std::unique_ptr<TImplicit> LOld = std::move(VImplicit);
  SetReference(VField, AValue);
}

void TIdCustomTCPServer::SetIOHandler(TIdServerIOHandler* AValue) {
  // Without this test, passing the implicit handler back in would free the object still in use.
  if (AValue == FIOHandler) return;
  ReplaceImplicit(FIOHandler, FImplicitIOHandler, AValue);
  if (FIOHandler != nullptr) FIOHandler->SetScheduler(FScheduler);
}

void TIdCustomTCPServer::SetScheduler(TIdScheduler* AValue) {
  if (FActive) throw EIdException(String(RSTCPServerSchedulerAlreadyActive));
  if (AValue == FScheduler) return;
  ReplaceImplicit(FScheduler, FImplicitScheduler, AValue);
  if (FIOHandler != nullptr) FIOHandler->SetScheduler(FScheduler);
}

void TIdCustomTCPServer::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == TOperation::opRemove) {
    // Freed by someone else, an implicit one too: nothing left to own.
    if (AComponent == FScheduler) {
      FScheduler = nullptr;
      // This is release() and not reset(), as the component is already being destroyed and a reset
      // would delete it again.
      static_cast<void>(FImplicitScheduler.release());
    } else if (AComponent == FIOHandler) {
      FIOHandler = nullptr;
      static_cast<void>(FImplicitIOHandler.release());
    } else if (AComponent == FIntercept) {
      FIntercept = nullptr;
    }
  }
  TIdComponent::Notification(AComponent, Operation);
}

// -------------------------------------------------------- start and stop

void TIdCustomTCPServer::Startup() {
  // Without configured bindings the server listens on a default one and, where the stack supports
  // it, on an IPv6 one as well. They stay in FBindings after a stop, so the next start does not
  // add them again.
  if (FBindings->GetCount() == 0) {
    FBindings->Add();
    if (GStack->SupportsIPv6()) FBindings->Add()->SetIPVersion(Id_IPv6);
  }
  if (FIOHandler == nullptr) {
    std::unique_ptr<TIdServerIOHandlerStack> LIOHandler = CreateUnique<TIdServerIOHandlerStack>(nullptr);
    SetIOHandler(LIOHandler.get());
    // Ownership is taken after SetIOHandler, because ReplaceImplicit empties FImplicitIOHandler
    // and frees what it held: set earlier, the new handler would be freed at once.
    FImplicitIOHandler = std::move(LIOHandler);
  }
  FIOHandler->Init();
  if (FScheduler == nullptr) {
    std::unique_ptr<TIdSchedulerOfThreadDefault> LScheduler = CreateUnique<TIdSchedulerOfThreadDefault>(nullptr);
    LScheduler->Name = Format(RSSchedulerName, {Name});
    SetScheduler(LScheduler.get());
    FImplicitScheduler = std::move(LScheduler);
  }
  FScheduler->Init();
  StartListening();
}

void TIdCustomTCPServer::StartListening() {
  TThreadListGuard LListeners(FListenerThreads);
  // Listener i belongs to binding i, so bindings that already have a thread are skipped: with 2
  // threads and 3 bindings, only index 2 is bound.
  const int32_t LFirst = static_cast<int32_t>(LListeners->size());
  const int32_t LCount = FBindings->GetCount();
  for (int32_t i = LFirst; i < LCount; ++i) {
    TIdSocketHandle* const LBinding = FBindings->GetItem(i);
    try {
      LBinding->AllocateSocket();
      if (ReuseSocket != rsOSDependent) LBinding->ReuseSocket = ReuseSocket;
      DoBeforeBind(LBinding);
      LBinding->Bind();
      LBinding->SetUseNagle(UseNagle);
    } catch (...) {
      for (int32_t j = i - 1; j >= 0; --j) FBindings->GetItem(j)->CloseSocket();
      throw;
    }
  }
  // Every bind has succeeded before the first listener starts, so a port that is taken fails the
  // start before any client is accepted.
  if (LCount > LFirst) DoAfterBind();
  for (int32_t i = LFirst; i < LCount; ++i) {
    TIdSocketHandle* const LBinding = FBindings->GetItem(i);
    LBinding->Listen(static_cast<int32_t>(ListenQueue));
    auto LThread = std::make_unique<TIdListenerThread>(this, LBinding);
    try {
      LThread->SetName(Format(RSListenerThreadName, {Name, i + 1}));
      LThread->OnBeforeRun = [this](TIdThread* AThread) { DoBeforeListenerRun(AThread); };
      LThread->SetPriority(tpHighest);
      LListeners->push_back(LThread.get());
    } catch (...) {
      LBinding->CloseSocket();
      throw;
    }
    LThread.release()->Start();
  }
}

void TIdCustomTCPServer::StopListening() {
  TThreadListGuard LListeners(FListenerThreads);
  while (!LListeners->empty()) {
    std::unique_ptr<TIdListenerThread> LThread(static_cast<TIdListenerThread*>(LListeners->front()));
    LListeners->erase(LListeners->begin());
    // The thread is asked to stop before its socket is closed, so the accept that the close wakes
    // finds the request already made.
    LThread->Terminate();
    // Wakes a wait for a client at once where the system allows it; the
    // wait ends within one step otherwise.
    LThread->GetBinding()->CloseSocket();
    LThread->WaitFor();
  }
}

void TIdCustomTCPServer::TerminateAllThreads() {
  // The flag is cleared only after TerminateAllYarns has returned, or on an exception, so a
  // context that connects late still sees it.
  TFinally LDone([this] { FTerminatingContexts = false; });
  {
    TThreadListGuard LContexts(*FContexts);
    // Set under the list's lock, so a context is either in the list for the pass below or joins
    // later and finds the flag in ContextConnected.
    FTerminatingContexts = true;
    for (TObject* LContext : *LContexts) DoTerminateContext(static_cast<TIdContext*>(LContext));
  }
  if (FScheduler != nullptr) FScheduler->TerminateAllYarns();
}

bool TIdCustomTCPServer::CloseLongestWaiting() {
  TThreadListGuard LContexts(*FContexts);
  TIdContext* LLongest = nullptr;
  for (TObject* LItem : *LContexts) {
    auto* const LContext = static_cast<TIdContext*>(LItem);
    // Zero means the context is not waiting. Of the values 0, 500 and 300, the context with 300 is
    // chosen, since the smallest start time is the longest wait.
    const uint64_t LSince = LContext->GetWaitingSince();
    if (LSince != 0 && (LLongest == nullptr || LSince < LLongest->GetWaitingSince())) LLongest = LContext;
  }
  if (LLongest == nullptr) return false;
  // Its thread finds the connection closed and ends; until then it still
  // counts, and is not chosen again.
  LLongest->SetWaitingSince(0);
  DoTerminateContext(LLongest);
  return true;
}

void TIdCustomTCPServer::Shutdown() {
  {
    // Runs at the end of this block, also when a step raises, so the implicit scheduler is gone
    // before the I/O handler shuts down. A lent scheduler stays.
    TFinally LSchedulerGone([this] {
      if (FImplicitScheduler != nullptr) SetScheduler(nullptr);
    });
    StopListening();
    TerminateAllThreads();
  }
  if (FIOHandler != nullptr) FIOHandler->Shutdown();
}

// ------------------------------------------------------------- the steps

void TIdCustomTCPServer::DoTerminateContext(TIdContext* AContext) { AContext->GetConnection()->Disconnect(false); }

void TIdCustomTCPServer::ContextCreated(TIdContext* AContext) {
  if (OnContextCreated) OnContextCreated(AContext);
}

void TIdCustomTCPServer::ContextConnected(TIdContext* AContext) {
  // A thread started just before the stop joins the list (before this)
  // after the stop's pass over it: it ends its connection itself, or it
  // would wait in a read that nobody closes.
  if (FTerminatingContexts) DoTerminateContext(AContext);
  TIdTCPConnection* const LConnection = AContext->GetConnection();
  if (ReadTimeout != IdTimeoutDefault) LConnection->GetIOHandler()->ReadTimeout = ReadTimeout;
  if (WriteTimeout > 0)
    if (TIdSocketHandle* const LBinding = AContext->GetBinding(); LBinding != nullptr)
      LBinding->SetSendTimeout(WriteTimeout);
  // The intercept is attached before OnConnect, so what that event sends already passes through
  // it. A null from Accept leaves the connection without one.
  if (FIntercept != nullptr) {
    TIdConnectionIntercept* const LIntercept = FIntercept->Accept(LConnection);
    LConnection->GetIOHandler()->SetIntercept(LIntercept);
    if (LIntercept != nullptr) LIntercept->Connect(LConnection);
  }
  DoConnect(AContext);
}

void TIdCustomTCPServer::ContextDisconnected(TIdContext* AContext) {
  DoDisconnect(AContext);
  TIdIOHandler* const LIOHandler = AContext->GetConnection()->GetIOHandler();
  if (LIOHandler != nullptr && LIOHandler->GetIntercept() != nullptr) {
    TIdConnectionIntercept* const LIntercept = LIOHandler->GetIntercept();
    LIntercept->Disconnect();
    LIOHandler->SetIntercept(nullptr);
    // Detached first, so the I/O handler keeps no pointer to a freed object. Whatever intercept is
    // attached by now is deleted, so one set by the application must come from new.
    delete LIntercept;
  }
}

std::unique_ptr<TIdTCPConnection> TIdCustomTCPServer::CreateConnection() {
  return CreateUnique<TIdTCPConnection>(nullptr);
}

void TIdCustomTCPServer::DoBeforeBind(TIdSocketHandle* AHandle) {
  if (OnBeforeBind) OnBeforeBind(AHandle);
}

void TIdCustomTCPServer::DoAfterBind() {
  if (OnAfterBind) OnAfterBind(this);
}

void TIdCustomTCPServer::DoBeforeListenerRun(TIdThread* AThread) {
  if (OnBeforeListenerRun) OnBeforeListenerRun(AThread);
}

bool TIdCustomTCPServer::DoCheckPeer(TIdListenerThread* AThread, TIdSocketHandle* ABinding) {
  // The peer lookup is made only when the option is on; a missing binding is then a refusal.
  // OnCheckPeer gets the verdict by reference and can turn it either way.
  bool LAccept =
      !FSameUserPeersOnly || (ABinding != nullptr && SameUserOrNotLoopback(*ABinding, AThread->GetPeerUserLookup()));
  if (OnCheckPeer) OnCheckPeer(ABinding, LAccept);
  return LAccept;
}

void TIdCustomTCPServer::DoConnect(TIdContext* AContext) {
  if (OnConnect) OnConnect(AContext);
}

void TIdCustomTCPServer::DoDisconnect(TIdContext* AContext) {
  if (OnDisconnect) OnDisconnect(AContext);
}

void TIdCustomTCPServer::DoException(TIdContext* AContext, const Exception& AException) {
  if (OnException) OnException(AContext, AException);
}

bool TIdCustomTCPServer::DoExecute(TIdContext* AContext) {
  if (OnExecute) OnExecute(AContext);
  TIdTCPConnection* const LConnection = AContext->GetConnection();
  return LConnection != nullptr && LConnection->Connected();
}

void TIdCustomTCPServer::DoListenException(TIdListenerThread* AThread, const Exception& AException) {
  if (OnListenException) OnListenException(AThread, AException);
}

void TIdCustomTCPServer::SendGreeting(TIdContext* AContext, const TStrings& AGreeting) {
  AContext->GetConnection()->GetIOHandler()->Write(&AGreeting);
}

// Stops the server while the object is still whole; the base destructor's SetActive(false) then
// finds nothing to do.
TIdTCPServer::~TIdTCPServer() { SetActive(false); }

}  // namespace portico
