#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// A command-line program run for a test, its output collected. Either with
// pipes (standard input empty, not a terminal) or on a pseudo-terminal.
class ToolProcess {
 public:
  explicit ToolProcess(std::string executable) : executable_(std::move(executable)) {}
  ~ToolProcess();
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  bool Start(const std::vector<std::string>& arguments);
  // Standard input, output and error on one pseudo-terminal; its output all
  // goes to Output().
  bool StartOnTerminal(const std::vector<std::string>& arguments);
  void WriteToTerminal(std::string_view text);

  // Reads until standard output holds `text` (true) or timeoutMs passes.
  bool WaitForOutput(const std::string& text, int timeoutMs = 5000);
  void Signal(int signal);
  // The exit status, or -1 when the process has not ended within timeoutMs.
  int WaitForExit(int timeoutMs = 5000);
  const std::string& Output() const { return output_; }
  const std::string& Errors() const { return errors_; }

 private:
  void ReadAvailable(int timeoutMs);

  std::string executable_;
  std::string output_;
  std::string errors_;
  pid_t pid_ = -1;
  int outputFd_ = -1;
  int errorFd_ = -1;
};

}  // namespace testing_support
