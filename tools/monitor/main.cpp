#include <cstdio>

#include "Commands.h"
#include "Health.h"
#include "Options.h"

int main(int argc, char* argv[]) {
  monitor::ParsedOptions parsed = monitor::ParseOptions(argc, argv);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "pelvorin-monitor: %s\n\n%s", parsed.error.c_str(), monitor::UsageText());
    return monitor::kExitUsage;
  }
  switch (parsed.options.command) {
    case monitor::Command::Help:
      std::fputs(monitor::UsageText(), stdout);
      return monitor::kExitOk;
    case monitor::Command::Watch:
      return monitor::RunWatch(parsed.options);
    case monitor::Command::Pg:
      return monitor::RunPg(parsed.options);
    case monitor::Command::Reset:
      return monitor::RunReset(parsed.options);
    case monitor::Command::Health:
      return monitor::RunHealth(parsed.options);
  }
  return monitor::kExitFailure;
}
