#pragma once
#include <cstddef>
#include <cstdint>

namespace service {

// Registers the program with the service manager as PelvorinService.
void InstallService();
// Stops the service if it runs, then removes its registration.
void RemoveService();
// The calling thread's last error as "text (0xcode)", or "" when it does not fit.
char* FormatLastError(char* buffer, std::size_t size);

// The pause between two looks at a stopping service; tests put a stand-in here.
using PauseRoutine = void (*)(std::uint32_t ms);
extern PauseRoutine installerPause;

}  // namespace service
