#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DropCauses.h"

namespace {

using load::DropCauses;
constexpr int64_t kMs = DropCauses::kMs;

struct DropCase {
  const char* name;
  std::vector<DropCauses::Drop> drops;  // in the order they were seen
  DropCauses::Counts expected;
};

// Times in ms: seen, made, last "W", a message came.
DropCauses::Drop At(int64_t seen, int64_t made, int64_t keepAlive, bool received) {
  return {seen * kMs, made * kMs, keepAlive * kMs, received};
}

const DropCase kCases[] = {
    {"closed right after the accept", {At(1080, 1000, 1000, false)}, {1, 0, 0, 0}},
    {"a batch refused in one pass is refused, not cut",
     {At(1080, 1000, 1000, false), At(1081, 1000, 1000, false), At(1081, 1001, 1001, false)},
     {3, 0, 0, 0}},
    {"players cut at once", {At(9000, 1000, 8000, true), At(9001, 1000, 8500, true), At(9003, 1200, 8800, false)},
     {0, 3, 0, 0}},
    {"dropped after 45 s without a W", {At(47000, 1000, 2000, true)}, {0, 0, 1, 0}},
    {"one player closed alone", {At(9000, 1000, 8000, true)}, {0, 0, 0, 1}},
    {"a quiet lobby client closed alone is no refusal", {At(5000, 1000, 1000, false)}, {0, 0, 0, 1}},
    {"two groups apart",
     {At(9000, 1000, 8000, true), At(9050, 1000, 8000, true), At(12000, 1000, 11000, true)},
     {0, 2, 0, 1}},
};

TEST(DropCauses, TellsTheCausesApartByWhatTheWireShowed) {
  for (const DropCase& c : kCases) {
    DropCauses causes;
    for (const DropCauses::Drop& drop : c.drops) causes.Add(drop);
    DropCauses::Counts seen = causes.Seen();
    EXPECT_EQ(seen.refused, c.expected.refused) << c.name;
    EXPECT_EQ(seen.cutAtOnce, c.expected.cutAtOnce) << c.name;
    EXPECT_EQ(seen.idle, c.expected.idle) << c.name;
    EXPECT_EQ(seen.other, c.expected.other) << c.name;
  }
}

TEST(DropCauses, NamesEachCauseOnce) {
  DropCauses causes;
  EXPECT_EQ(causes.Explain(), "");
  causes.Add(At(1080, 1000, 1000, false));
  causes.Add(At(9000, 1000, 8000, true));
  causes.Add(At(9001, 1000, 8000, true));
  EXPECT_EQ(causes.Explain(),
            "1 connections were closed by the server right after their accept, before any message: it refuses them "
            "(MAX_CLIENTS_PER_ADDRESS below the players this tool runs from one address, or a ban of the address); "
            "2 players were cut at once (someone used the reset port, or the server stopped)");
}

}  // namespace
