// The multi-threaded TCP server: a listener thread per binding, and a
// context on a thread of its own for every accepted connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "io/IdComponent.h"
#include "platform/Thread.h"
#include "stack/IdSocketHandle.h"
#include "stack/IdStackConsts.h"
#include "io/IdServerIOHandlerStack.h"
#include "tcpserver/IdContext.h"
#include "tcpserver/IdSchedulerOfThreadDefault.h"
#include "tcpserver/IdThread.h"
#include "tcpserver/IdThreadSafe.h"

namespace portico {

class TIdCustomTCPServer;
class TIdListenerThread;
class TIdServerIntercept;

using TIdServerThreadEvent = std::function<void(TIdContext* AContext)>;
using TIdServerThreadExceptionEvent = std::function<void(TIdContext* AContext, const Exception& AException)>;
using TIdListenExceptionEvent = std::function<void(TIdListenerThread* AThread, const Exception& AException)>;
using TIdServerNotifyEvent = std::function<void(TObject* ASender)>;
// Whether to serve a connection just accepted; ABinding holds both of its
// addresses (null when its I/O handler has no socket).
using TIdCheckPeerEvent = std::function<void(TIdSocketHandle* ABinding, bool& VAccept)>;

// A context that knows the server that made it.
class TIdServerContext : public TIdContext {
public:
  using TIdContext::TIdContext;
  TIdCustomTCPServer* GetServer() const { return FServer; }
  void SetServer(TIdCustomTCPServer* AValue) { FServer = AValue; }

private:
  TIdCustomTCPServer* FServer = nullptr;
};

using TIdServerContextClass = std::function<std::unique_ptr<TIdServerContext>(
    std::unique_ptr<TIdTCPConnection> AConnection, TIdYarn* AYarn, TIdThreadSafeObjectList* AList)>;

// Accepts on one listening binding, one connection per Run, until stopped.
class TIdListenerThread : public TIdThread {
public:
  TIdListenerThread(TIdCustomTCPServer* AServer, TIdSocketHandle* ABinding);
  ~TIdListenerThread() override;

  TIdSocketHandle* GetBinding() const { return FBinding; }
  TIdCustomTCPServer* GetServer() const { return FServer; }
  // This thread's lookup of the user behind a connection's other end, made
  // on first use and kept while the thread runs; null where the system
  // cannot tell.
  TIdPeerUserLookup* GetPeerUserLookup();

  TIdNotifyThreadEvent OnBeforeRun;

protected:
  void AfterRun() override;
  void BeforeRun() override;
  // The accept step.
  void Run() override;

private:
  TIdSocketHandle* FBinding;
  TIdCustomTCPServer* FServer;
  std::unique_ptr<TIdPeerUserLookup> FPeerUserLookup;
};

class TIdCustomTCPServer : public TIdComponent {
public:
  using TIdComponent::TIdComponent;
  // Stops the server. Connection threads call the server's steps until
  // they end, so every class that can be instantiated stops the server in
  // its own destructor, before any part of the object is torn down.
  ~TIdCustomTCPServer() override;

  bool GetActive() const { return FActive; }
  // True: binds every binding and starts listening; a failure undoes what
  // was started and raises. False: stops listening, ends every connection
  // and returns once no thread of the server is left.
  virtual void SetActive(bool AValue);

  TIdSocketHandles* GetBindings() const { return FBindings.get(); }
  // Copies the items of AValue.
  virtual void SetBindings(const TIdSocketHandles* AValue);
  // The port of bindings added later.
  uint16_t GetDefaultPort() const { return FBindings->DefaultPort; }
  virtual void SetDefaultPort(uint16_t AValue);
  TIdServerIntercept* GetIntercept() const { return FIntercept; }
  virtual void SetIntercept(TIdServerIntercept* AValue);
  TIdServerIOHandler* GetIOHandler() const { return FIOHandler; }
  // Lends AValue to the server. Frees an implicit handler it replaces; the
  // new one gets the scheduler.
  virtual void SetIOHandler(TIdServerIOHandler* AValue);
  TIdScheduler* GetScheduler() const { return FScheduler; }
  // Lends AValue to the server. Raises while active; frees an implicit
  // scheduler it replaces.
  virtual void SetScheduler(TIdScheduler* AValue);
  // The contexts whose threads are serving a connection.
  TIdThreadSafeObjectList* GetContexts() const { return FContexts.get(); }
  // Whether the server made (and owns) its I/O handler or scheduler.
  bool GetImplicitIOHandler() const { return FImplicitIOHandler != nullptr; }
  bool GetImplicitScheduler() const { return FImplicitScheduler != nullptr; }
  // Loopback connections only from programs of this process's effective
  // user: a connection with a loopback address at either end (a program of
  // this machine may connect to 127.0.0.1 from any of its addresses) whose
  // other end is another user's socket, or a socket whose user cannot be
  // told, is closed as soon as it is accepted, before a byte of it is read
  // (DoCheckPeer). Connections between other addresses pass. Turning it on
  // where the stack cannot tell the user (Windows) raises EIdException
  // RSTCPServerPeerUserNotSupported.
  bool GetSameUserPeersOnly() const { return FSameUserPeersOnly; }
  void SetSameUserPeersOnly(bool AValue);
  // The connections DoCheckPeer has refused since the server was made.
  int64_t GetRefusedPeers() const { return FRefusedPeers; }

  TIdServerContextClass ContextClass;
  uint32_t ListenQueue = 15;
  // 0 or less: no limit. A connection beyond it is accepted and closed,
  // unless a connection that waits for its peer's next request can be
  // closed instead: the one that has waited longest.
  int32_t MaxConnections = 0;
  // Given to every new connection: its I/O handler's read time-out
  // (IdTimeoutDefault: the handler's own), and how long a send may wait for
  // the peer to take bytes before the connection fails (0: no limit).
  int32_t ReadTimeout = IdTimeoutDefault;
  int32_t WriteTimeout = 0;
  // Copied to every binding before bind unless rsOSDependent.
  TIdReuseSocket ReuseSocket = rsOSDependent;
  bool UseNagle = true;

  TIdServerThreadEvent OnContextCreated;
  TIdServerThreadEvent OnConnect;
  TIdServerThreadEvent OnDisconnect;
  TIdServerThreadExceptionEvent OnException;
  TIdServerThreadEvent OnExecute;
  TIdListenExceptionEvent OnListenException;
  TIdSocketHandleEvent OnBeforeBind;
  TIdServerNotifyEvent OnAfterBind;
  TIdNotifyThreadEvent OnBeforeListenerRun;
  // Called on the listener thread for every accepted connection, with the
  // verdict so far (SameUserPeersOnly's) to keep or change.
  TIdCheckPeerEvent OnCheckPeer;

protected:
  friend class TIdListenerThread;

  virtual void CheckOkToBeActive() {}
  virtual void ContextCreated(TIdContext* AContext);
  // The context's before-run step: the intercept, then DoConnect.
  virtual void ContextConnected(TIdContext* AContext);
  // The context's after-run step: DoDisconnect, then the intercept goes.
  virtual void ContextDisconnected(TIdContext* AContext);
  virtual std::unique_ptr<TIdTCPConnection> CreateConnection();
  virtual void DoBeforeBind(TIdSocketHandle* AHandle);
  virtual void DoAfterBind();
  virtual void DoBeforeListenerRun(TIdThread* AThread);
  // Whether to serve a connection just accepted, on the listener thread
  // before anything else happens to it: SameUserPeersOnly's verdict, then
  // OnCheckPeer's. A connection refused is closed at once, like one beyond
  // MaxConnections: no context, no thread, no other event.
  virtual bool DoCheckPeer(TIdListenerThread* AThread, TIdSocketHandle* ABinding);
  virtual void DoConnect(TIdContext* AContext);
  virtual void DoDisconnect(TIdContext* AContext);
  virtual void DoException(TIdContext* AContext, const Exception& AException);
  // One iteration of a connection: OnExecute. True while the connection is
  // still connected.
  virtual bool DoExecute(TIdContext* AContext);
  virtual void DoListenException(TIdListenerThread* AThread, const Exception& AException);
  virtual void DoMaxConnectionsExceeded(TIdIOHandler* /*AIOHandler*/) {}
  // Ends a connection from the stopping thread: closes it underneath its
  // own thread.
  virtual void DoTerminateContext(TIdContext* AContext);
  // Writes the lines to the connection.
  virtual void SendGreeting(TIdContext* AContext, const TStrings& AGreeting);
  virtual void Startup();
  virtual void Shutdown();

  void InitComponent() override;
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  template <class T, class TImplicit>
  void ReplaceImplicit(T*& VField, std::unique_ptr<TImplicit>& VImplicit, T* AValue);
  void StartListening();
  void StopListening();
  void TerminateAllThreads();
  // Closes the connection that has waited longest for a request; false when
  // none waits.
  bool CloseLongestWaiting();

  bool FActive = false;
  TIdScheduler* FScheduler = nullptr;
  std::unique_ptr<TIdSocketHandles> FBindings;
  // The scheduler and the I/O handler the server made for itself, which it
  // frees; FScheduler and FIOHandler then point at them.
  std::unique_ptr<TIdSchedulerOfThreadDefault> FImplicitScheduler;
  std::unique_ptr<TIdServerIOHandlerStack> FImplicitIOHandler;
  TIdServerIntercept* FIntercept = nullptr;
  TIdServerIOHandler* FIOHandler = nullptr;
  TThreadList FListenerThreads;
  std::unique_ptr<TIdThreadSafeObjectList> FContexts;
  // Set while the stop ends the connections: a context that joins the list
  // after the stop went through it ends its own connection.
  std::atomic<bool> FTerminatingContexts{false};
  // Read by the listener threads while the server runs.
  std::atomic<bool> FSameUserPeersOnly{false};
  std::atomic<int64_t> FRefusedPeers{0};
};

// The TCP server as an application places it.
class TIdTCPServer : public TIdCustomTCPServer {
public:
  using TIdCustomTCPServer::TIdCustomTCPServer;
  ~TIdTCPServer() override;
};

}  // namespace portico
