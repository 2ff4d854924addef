#pragma once

namespace server {

// Why a newcomer may not take a client slot. A new reason is one more value
// here, its test in JudgeNewcomer and its line in ReportRefusal.
enum class Refusal {
  None,          // admitted
  AddressLimit,  // its address holds MAX_CLIENTS_PER_ADDRESS slots already
  Banned,        // its address lies in a range the operator banned
};

}  // namespace server
