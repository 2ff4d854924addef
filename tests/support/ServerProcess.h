#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

// The built server, copied alone into a fresh folder as an operator would,
// run there with its standard output collected (and its standard error, in a
// file of that folder).
class ServerProcess {
 public:
  // A new temporary folder holding a copy of the executable and, unless
  // serverCfg is nullptr, a server.cfg with that text.
  explicit ServerProcess(const char* serverCfg);
  ~ServerProcess();

  bool Start(const std::vector<std::string>& arguments);
  // Reads output until it holds `text` (true) or timeoutMs passes (false).
  bool WaitForOutput(const std::string& text, int timeoutMs = 5000);
  void Signal(int signal);
  // From now on nobody reads standard output, and its pipe is full: a log
  // collector that has stalled, a terminal after Ctrl+S.
  bool StallOutput();
  // The exit status, or -1 when the process has not ended within timeoutMs.
  int WaitForExit(int timeoutMs = 5000);
  const std::string& Output() const { return output_; }
  // Everything written to standard error so far.
  std::string Errors() const;
  const std::string& Folder() const { return folder_; }
  pid_t Pid() const { return pid_; }
  std::string ExecutablePath() const { return folder_ + "/pelvorin-server"; }

 private:
  void ReadAvailable(int timeoutMs);

  std::string folder_;
  std::string output_;
  pid_t pid_ = -1;
  int outputFd_ = -1;
  bool stalled_ = false;
};

}  // namespace testing_support
