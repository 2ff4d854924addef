#pragma once
#include <liburing.h>

#include "platform/Poller.h"

namespace platform {

// Submits a batch of sends to the kernel with one system call (io_uring),
// with the very results of one send() per job: each is tried at once, in
// order, and none of them waits for its peer.
class SendRing {
 public:
  SendRing() = default;
  ~SendRing() { Close(); }
  SendRing(const SendRing&) = delete;
  SendRing& operator=(const SendRing&) = delete;

  // 0, or the system's error code that says why io_uring cannot be had.
  int Open();
  bool IsOpen() const { return open_; }
  // The jobs it has done, from the first: all of them, unless the ring
  // failed, which closes it and leaves the rest untried.
  int Send(SendJob* jobs, int count);

 private:
  int SendBatch(SendJob* jobs, int count);
  void Close();

  io_uring ring_{};
  bool open_ = false;
};

}  // namespace platform
