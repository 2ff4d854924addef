#include "platform/ImmediateOutput.h"

namespace platform {

// A console or a pipe on Windows takes no write that is sure not to wait:
// every write goes to the thread that may.
ImmediateOutput::ImmediateOutput(std::FILE*) {}
ImmediateOutput::~ImmediateOutput() = default;
long ImmediateOutput::Write(const char*, std::size_t) { return 0; }

}  // namespace platform
