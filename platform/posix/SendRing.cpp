#include "platform/posix/SendRing.h"

#include <sys/socket.h>

#include <bitset>
#include <cerrno>

#include "platform/SendInTurn.h"

namespace platform {
namespace {

// Sends submitted at once; a bigger batch goes in several submissions.
constexpr int kRingEntries = 256;

// What send() would have made of the job: the bytes taken, 0 for a socket
// that can take none now, else the failure and its code.
void Settle(SendJob& job, int result) {
  job.result = result >= 0 ? result : result == -EAGAIN ? 0 : kSocketError;
  job.error = job.result == kSocketError ? -result : 0;
  // send() tries again after a signal, and so does its plain form.
  if (result == -EINTR) SendInTurn(&job, 1);
}

}  // namespace

int SendRing::Open() {
  if (open_) return 0;
  io_uring_params params{};
  // A job on a bad socket fails alone; the rest of the batch still goes.
  // Kernels older than 5.18 refuse the flag: they fall back to epoll.
  params.flags = IORING_SETUP_SUBMIT_ALL;
  int result = io_uring_queue_init_params(kRingEntries, &ring_, &params);
  if (result < 0) return -result;
  open_ = true;
  // A profile may let the ring be made and refuse to submit to it: found
  // out now rather than at the first batch.
  io_uring_sqe* nop = io_uring_get_sqe(&ring_);
  if (nop == nullptr) {
    // A ring just made has every entry free: one that has none is no ring to use.
    Close();
    return EBUSY;
  }
  io_uring_prep_nop(nop);
  do {
    result = io_uring_submit_and_wait(&ring_, 1);
  } while (result == -EINTR);
  io_uring_cqe* completion = nullptr;
  if (result >= 0) result = io_uring_peek_cqe(&ring_, &completion);
  if (result < 0) {
    Close();
    return -result;
  }
  io_uring_cqe_seen(&ring_, completion);
  return 0;
}

void SendRing::Close() {
  if (!open_) return;
  io_uring_queue_exit(&ring_);
  open_ = false;
}

int SendRing::Send(SendJob* jobs, int count) {
  int done = 0;
  while (open_ && done < count) {
    int batch = count - done < kRingEntries ? count - done : kRingEntries;
    int sent = SendBatch(jobs + done, batch);
    done += sent;
    if (sent < batch) Close();
  }
  return done;
}

// The jobs it has done, from the first; fewer than `count` when the ring failed.
int SendRing::SendBatch(SendJob* jobs, int count) {
  int prepared = 0;
  while (prepared < count) {
    // The ring is empty between batches and a batch fits in it, so an entry
    // is always there. Were none, the jobs without one would go by send(),
    // as after any failure of the ring.
    io_uring_sqe* entry = io_uring_get_sqe(&ring_);
    if (entry == nullptr) break;
    const SendJob& job = jobs[prepared];
    // MSG_DONTWAIT: a socket that cannot take the bytes completes at once
    // with EAGAIN, as send() would, instead of waiting for its peer.
    io_uring_prep_send(entry, static_cast<int>(job.socket), job.data, static_cast<std::size_t>(job.length),
                       MSG_NOSIGNAL | MSG_DONTWAIT);
    io_uring_sqe_set_data64(entry, static_cast<std::uint64_t>(prepared));
    ++prepared;
  }
  count = prepared;
  std::bitset<kRingEntries> settled;
  int submitted = 0;
  int reaped = 0;
  int failure = 0;  // once the ring has failed, only the sends on their way are waited for
  for (;;) {
    int target = failure == 0 ? count : submitted;
    if (reaped >= target) break;
    io_uring_cqe* completion = nullptr;
    // Submits what is left and waits for the completions: each send is tried
    // as it is submitted, so the wait ends at once.
    int result = failure == 0 ? io_uring_submit_and_wait(&ring_, static_cast<unsigned>(target - reaped))
                              : io_uring_wait_cqe(&ring_, &completion);
    if (result == -EINTR) continue;
    if (result < 0) {
      if (failure != 0) break;
      failure = result;
      continue;
    }
    if (failure == 0) submitted += result;
    unsigned head;
    unsigned seen = 0;
    io_uring_for_each_cqe(&ring_, head, completion) {
      ++seen;
      std::uint64_t index = completion->user_data;
      if (index >= static_cast<std::uint64_t>(count) || settled[index]) continue;
      Settle(jobs[index], completion->res);
      settled[index] = true;
      ++reaped;
    }
    io_uring_cq_advance(&ring_, seen);
  }
  if (failure == 0) return count;
  // Sends whose outcome the failed ring cannot tell count as failed, so that
  // their connections end rather than go on with a gap in their stream.
  for (int i = 0; i < submitted; ++i) {
    if (!settled[static_cast<std::size_t>(i)]) Settle(jobs[i], failure);
  }
  return submitted;
}

}  // namespace platform
