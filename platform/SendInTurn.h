#pragma once
#include "platform/Poller.h"

namespace platform {

// SendEach's plain form, one send() per job: what a backend without batches
// does, and what a batch must give, job by job.
void SendInTurn(SendJob* jobs, int count);

// The backend PELVORIN_IO_BACKEND names; auto when unset or unknown.
IoBackend IoBackendSetting();

}  // namespace platform
