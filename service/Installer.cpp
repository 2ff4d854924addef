#include "service/Installer.h"

#include <cstdio>

// Placeholder until the installer lands.
namespace service {

void InstallService() {}
void RemoveService() {}
char* FormatLastError(char* buffer, std::size_t size) {
  if (size > 0) buffer[0] = '\0';
  return buffer;
}

}  // namespace service
