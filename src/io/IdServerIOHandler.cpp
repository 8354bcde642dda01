/*
 * Supplies the defaults for a server's source of I/O handlers: both factory methods give null
 * until a derived class overrides them. It also keeps the reference to a scheduler it does not
 * own.
 */
#include "io/IdServerIOHandler.h"

namespace portico {

TIdServerIOHandler::~TIdServerIOHandler() { SetScheduler(nullptr); }

std::unique_ptr<TIdIOHandler> TIdServerIOHandler::Accept(TIdSocketHandle* /*AListener*/,
                                                         const TIdAcceptStopped& /*AStopped*/, TIdYarn* /*AYarn*/) {
  return nullptr;
}

std::unique_ptr<TIdIOHandler> TIdServerIOHandler::MakeClientIOHandler(TIdYarn* /*AYarn*/) { return nullptr; }

void TIdServerIOHandler::SetScheduler(TIdBaseComponent* AValue) { SetReference(FScheduler, AValue); }

void TIdServerIOHandler::Notification(TComponent* AComponent, TOperation Operation) {
  // Forgets a scheduler freed elsewhere, so no dangling pointer stays.
  if (Operation == TOperation::opRemove && AComponent == FScheduler) FScheduler = nullptr;
  TIdComponent::Notification(AComponent, Operation);
}

}  // namespace portico
