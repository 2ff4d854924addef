#pragma once
// The two ways of a hand-over, for lists of fields that both ways share: a
// list names each pair (the live field, the carried one) once, and runs with
// Capturing in the old process and Restoring in the new one. A timer is
// carried as its age, so that it goes on where it was whatever the clocks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Tick.h"

namespace net {

struct Capturing {
  platform::Tick now;
  template <typename Live, typename Carried>
  void operator()(const Live& live, Carried& carried) const {
    carried = static_cast<Carried>(live);
  }
  void Age(platform::Tick live, std::uint32_t& age) const { age = platform::ElapsedMs(now, live); }
  template <std::size_t N>
  void Text(const char (&live)[N], std::string& carried) const {
    carried = live;
  }
};

struct Restoring {
  platform::Tick now;
  template <typename Live, typename Carried>
  void operator()(Live& live, const Carried& carried) const {
    live = static_cast<Live>(carried);
  }
  void Age(platform::Tick& live, std::uint32_t age) const { live = now - age; }
  // Cut to the field, which always ends in its NUL.
  template <std::size_t N>
  void Text(char (&live)[N], const std::string& carried) const {
    std::size_t length = std::min(carried.size(), N - 1);
    std::copy_n(carried.begin(), length, live);
    live[length] = '\0';
  }
};

}  // namespace net
