#include <cstdio>

#include "AdminCommands.h"
#include "Commands.h"
#include "Health.h"
#include "Options.h"

namespace {

using Runner = int (*)(const monitor::Options& options);

struct Dispatch {
  monitor::Command command;
  Runner run;
};

// A new command is a line here, beside its line in Options.cpp.
const Dispatch kDispatch[] = {
    {monitor::Command::Watch, monitor::RunWatch},     {monitor::Command::Pg, monitor::RunPg},
    {monitor::Command::Reset, monitor::RunReset},     {monitor::Command::Clients, monitor::RunClients},
    {monitor::Command::Kick, monitor::RunKick},       {monitor::Command::Ban, monitor::RunBan},
    {monitor::Command::Unban, monitor::RunUnban},     {monitor::Command::Bans, monitor::RunBans},
    {monitor::Command::Events, monitor::RunEvents},   {monitor::Command::Health, monitor::RunHealth},
    {monitor::Command::Web, monitor::RunWeb},         {monitor::Command::Reload, monitor::RunReload},
    {monitor::Command::Drain, monitor::RunDrain},
    {monitor::Command::Upgrade, monitor::RunUpgrade},
};

}  // namespace

int main(int argc, char* argv[]) {
  monitor::ParsedOptions parsed = monitor::ParseOptions(argc, argv);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "pelvorin-monitor: %s\n", parsed.error.c_str());
    if (parsed.showUsage) std::fprintf(stderr, "\n%s", monitor::UsageText());
    return monitor::kExitUsage;
  }
  if (parsed.options.command == monitor::Command::Help) {
    std::fputs(monitor::UsageText(), stdout);
    return monitor::kExitOk;
  }
  for (const Dispatch& entry : kDispatch) {
    if (entry.command == parsed.options.command) return entry.run(parsed.options);
  }
  return monitor::kExitFailure;
}
