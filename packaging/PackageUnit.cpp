// Writes the package's systemd unit: the very text -install writes, for the
// program's place in the package, so that the two units cannot drift apart.
#include <cstdio>
#include <optional>
#include <string>

#include "platform/posix/UnitFile.h"
#include "service/ServiceFrame.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PROGRAM-PATH UNIT-FILE\n", argv[0]);
    return 2;
  }
  std::optional<std::string> text =
      platform::posix::UnitFileText(service::kDisplayName, argv[1], platform::posix::UnitOrigin::Package);
  if (!text) {
    std::fprintf(stderr, "systemd cannot run a program by the path %s\n", argv[1]);
    return 1;
  }
  std::FILE* file = std::fopen(argv[2], "w");
  if (file == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  bool written = std::fputs(text->c_str(), file) >= 0;
  if (std::fclose(file) != 0 || !written) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
