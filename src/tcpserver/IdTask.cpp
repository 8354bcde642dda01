/*
 * Teardown of a task, reached when its thread replaces or drops it.
 */
#include "tcpserver/IdTask.h"

namespace portico {

TIdTask::~TIdTask() {
  delete Data;
}

}  // namespace portico
