// The scheduler's handle for the thread that runs one task. The thread owns
// it and frees it when the task is done; what a scheduler keeps in it is the
// scheduler's business.
#pragma once

#include "platform/Classes.h"

namespace portico {

class TIdYarn : public TObject {};

}  // namespace portico
