#include "service/ServiceFrame.h"

#include "service/RunMode.h"

// Placeholder until the service frame lands: console mode only.
namespace service {

int ReportServiceStatus(std::uint32_t, std::uint32_t, std::uint32_t) { return consoleMode == 1 ? 1 : 0; }
void LogServiceError(const char*) {}
void ServiceMain(int, char**) {}
void ServiceCtrlHandler(std::uint32_t) {}
int StartServiceCtrlDispatcher() { return 0; }

}  // namespace service
