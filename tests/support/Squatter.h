#pragma once
#include <sys/types.h>

#include <string>

namespace testing_support {

// A program of another user that took a port while the server was down: a
// child process that drops to `user` and listens on address:port (0: a free
// one), takes every connection and keeps every byte that arrives. Dropping
// to another user needs root: Ready() is false otherwise.
class Squatter {
 public:
  Squatter(const char* address, int port, uid_t user);
  ~Squatter();
  Squatter(const Squatter&) = delete;
  Squatter& operator=(const Squatter&) = delete;

  bool Ready() const { return port_ != 0; }
  int Port() const { return port_; }
  // Ends the child and gives every byte it received, from every connection.
  std::string Received();

 private:
  pid_t child_ = -1;
  int port_ = 0;
  int stop_ = -1;      // closed to end the child
  int received_ = -1;  // what the child received
};

}  // namespace testing_support
