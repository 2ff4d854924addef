// pelvorin-load: drives players through a running server and checks every
// message they relay to each other.
#include <cstdio>
#include <string>

#include "LoadCrew.h"
#include "LoadOptions.h"
#include "LoadRun.h"
#include "Report.h"

int main(int argc, char** argv) {
  load::LoadOptions options;
  std::string error;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::fputs(load::LoadUsage(), stdout);
      return 0;
    }
  }
  if (!load::ParseLoadOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "pelvorin-load: %s\n%s", error.c_str(), load::LoadUsage());
    return 2;
  }
  load::RunResult result;
  if (options.threads > 1 || options.capacity) {
    result = load::RunCrew(options);
  } else {
    load::LoadRun run(options);
    result = run.Run();
  }
  if (!options.jsonOnly) load::PrintSummary(stdout, options, result);
  else if (!result.setupFailure.empty()) std::fprintf(stderr, "pelvorin-load: %s\n", result.setupFailure.c_str());
  std::printf("%s\n", load::JsonLine(options, result).c_str());
  if (!result.setupFailure.empty()) return 2;
  return load::Passed(result) ? 0 : 1;
}
