// server.cfg texts of any bytes through the settings reader.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "settings/Settings.h"

namespace {

// The reader takes a file name, so every input is written to one scratch
// file, in memory where there is a tmpfs: on a busy disk a run is 100x slower.
char scratchPath[64] = {};
std::FILE* console = nullptr;

void RemoveScratch() { std::remove(scratchPath); }

bool PrepareOnce() {
  int fd = -1;
  for (const char* folder : {"/dev/shm", "/tmp"}) {
    std::snprintf(scratchPath, sizeof scratchPath, "%s/pelvorin-fuzz-settings-XXXXXX", folder);
    fd = mkstemp(scratchPath);
    if (fd >= 0) break;
  }
  if (fd < 0) return false;
  close(fd);
  std::atexit(RemoveScratch);
  // The texts for the operator are printed too, so their formatting runs.
  console = std::fopen("/dev/null", "w");
  return console != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = PrepareOnce();
  if (!ready) std::abort();
  std::FILE* file = std::fopen(scratchPath, "wb");
  if (file == nullptr) std::abort();
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);

  settings::ServerSettings settings;
  settings::SettingsFailure failure;
  settings::SettingsNotes notes;
  if (settings::LoadSettings(settings, scratchPath, console, &failure, &notes) == settings::SettingsResult::Loaded) {
    // What the main loop relies on after a successful load.
    if (settings.NUM_OF_CLIENTS > settings::kMaxClientSlots || settings.SLEEP_TIME < 0) std::abort();
    if (!notes.failure.empty()) std::abort();
  } else if (failure.text[0] == '\0' || notes.failure.empty()) {
    std::abort();  // a service would stop without saying why
  }
  if (settings.basePort != 8001) std::abort();
  return 0;
}
