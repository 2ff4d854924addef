#pragma once

// Who follows this process, as the Windows layer learnt it: a process that
// the service manager or a supervisor follows cannot hand its games to a new
// one, which neither of them would know.
namespace platform::win32 {

// The service manager has run the service's routine in this process.
bool RunByServiceManager();

// A console handler was added for a supervised run (-foreground): a service
// wrapper or a container's entry point started this process and ends with it.
bool RunBySupervisor();

}  // namespace platform::win32
