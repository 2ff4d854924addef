#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChaosReport.h"
#include "DeliveryChecker.h"
#include "Framing.h"
#include "LatencyHistogram.h"
#include "LoadMessage.h"
#include "HostileKind.h"
#include "LoadOptions.h"
#include "SendSchedule.h"
#include "support/TestNames.h"

namespace {

using load::DeliveryChecker;
using load::LoadMessage;

constexpr int kSize = 40;

// What `sender` puts on the wire for its next message, counted as sent.
std::string Send(DeliveryChecker& checker, int sender, uint64_t sentNs = 1000) {
  LoadMessage message{static_cast<uint32_t>(sender), checker.CountSend(sender), sentNs};
  std::string text(kSize, '\0');
  load::EncodeLoadMessage(message, kSize, text.data());
  return text;
}

TEST(DeliveryChecker, CountsEachExactDeliveryToTheOtherPlayersOfTheSession) {
  DeliveryChecker checker(8, 4, kSize);  // sessions {0..3} and {4..7}
  std::string message = Send(checker, 5, 1000);
  EXPECT_EQ(checker.Expected(), 3u);
  EXPECT_EQ(checker.Lost(), 3u);
  for (int receiver : {4, 6, 7}) checker.OnDelivery(receiver, message, 1000 + 250000);
  EXPECT_EQ(checker.Deliveries(), 3u);
  EXPECT_EQ(checker.Lost(), 0u);
  EXPECT_EQ(checker.Corrupted() + checker.Misrouted() + checker.OutOfOrder(), 0u);
  EXPECT_EQ(checker.Latency().Max(), 250000u);
}

TEST(DeliveryChecker, AnyChangedByteIsCorruption) {
  DeliveryChecker checker(4, 4, kSize);
  std::string good = Send(checker, 1);
  std::string code = good, digit = good, filler = good, shorter = good, longer = good;
  code[2] = 'X';
  digit[3] = 'g';
  filler[kSize - 1] ^= 1;
  shorter.pop_back();
  longer.push_back('a');
  // Well formed, but with a sequence number its sender never used.
  std::string unsent(kSize, '\0');
  load::EncodeLoadMessage(LoadMessage{2, 7, 1000}, kSize, unsent.data());
  for (const std::string& text : {code, digit, filler, shorter, longer, unsent}) {
    checker.OnDelivery(0, text, 2000);
  }
  EXPECT_EQ(checker.Corrupted(), 6u);
  EXPECT_EQ(checker.Deliveries(), 0u);
}

TEST(DeliveryChecker, EchoesAndOtherSessionsAreMisrouted) {
  DeliveryChecker checker(8, 4, kSize);
  std::string message = Send(checker, 2);
  checker.OnDelivery(2, message, 2000);  // back to its sender
  checker.OnDelivery(4, message, 2000);  // into the next session
  EXPECT_EQ(checker.Misrouted(), 2u);
  EXPECT_EQ(checker.Deliveries(), 0u);
  EXPECT_EQ(checker.Lost(), 3u);
}

TEST(DeliveryChecker, OrderIsKeptPerSenderAndLateOnesNeverCountTwice) {
  DeliveryChecker checker(4, 4, kSize);
  std::string first = Send(checker, 0), second = Send(checker, 0), third = Send(checker, 0);
  std::string other = Send(checker, 3);
  // Senders interleave freely; each sender's own order is what matters.
  checker.OnDelivery(1, first, 2000);
  checker.OnDelivery(1, other, 2000);
  checker.OnDelivery(1, second, 2000);
  checker.OnDelivery(1, third, 2000);
  EXPECT_EQ(checker.OutOfOrder(), 0u);
  checker.OnDelivery(2, second, 2000);
  checker.OnDelivery(2, first, 2000);
  checker.OnDelivery(2, second, 2000);
  EXPECT_EQ(checker.OutOfOrder(), 3u);
  // Receiver 2 got `second` only once as far as loss goes: first and third are owed.
  checker.OnDelivery(3, first, 2000);
  checker.OnDelivery(3, second, 2000);
  checker.OnDelivery(3, third, 2000);
  checker.OnDelivery(0, other, 2000);
  checker.OnDelivery(2, other, 2000);
  EXPECT_EQ(checker.Lost(), 2u);
}

TEST(Framing, SplitsAtEachNulAndLeavesTheUnfinishedRest) {
  const std::string bytes("RND42\0PLR1\0\0NUP", 15);
  std::vector<std::string> messages;
  size_t taken = load::SplitMessages(bytes.data(), bytes.size(),
                                     [&](std::string_view text) { messages.emplace_back(text); });
  EXPECT_EQ(messages, (std::vector<std::string>{"RND42", "PLR1", ""}));
  EXPECT_EQ(bytes.substr(taken), "NUP");
}

TEST(LatencyHistogram, PercentilesStayWithinABucketOfTheTruth) {
  load::LatencyHistogram histogram;
  for (uint64_t us = 1; us <= 1000; ++us) histogram.Record(us * 1000);
  struct Case {
    double q;
    uint64_t ns;
  };
  for (Case c : {Case{0.5, 500000}, Case{0.99, 990000}, Case{0.999, 999000}, Case{1.0, 1000000}}) {
    uint64_t got = histogram.Percentile(c.q);
    EXPECT_GE(got, c.ns) << c.q;
    EXPECT_LE(got, c.ns + c.ns / 60) << c.q;
  }
  EXPECT_EQ(histogram.Max(), 1000000u);
  EXPECT_EQ(load::LatencyHistogram().Percentile(0.5), 0u);
}

TEST(LoadOptions, TakesBothFormsAndRefusesWhatCannotWork) {
  load::LoadOptions options;
  std::string error;
  const char* good[] = {"pelvorin-load", "--players", "12", "--group=3", "--set-group", "--rate=2.5"};
  ASSERT_TRUE(load::ParseLoadOptions(6, good, options, error)) << error;
  EXPECT_EQ(options.players, 12);
  EXPECT_EQ(options.group, 3);
  EXPECT_DOUBLE_EQ(options.rate, 2.5);
  EXPECT_TRUE(options.setGroup);
  EXPECT_EQ(options.chaosKinds, load::kAllHostileKinds);

  const char* chaos[] = {"pelvorin-load", "--chaos", "--chaos-kinds=silent,flood", "--chaos-slots", "992"};
  load::LoadOptions chaotic;
  ASSERT_TRUE(load::ParseLoadOptions(5, chaos, chaotic, error)) << error;
  EXPECT_EQ(chaotic.chaosKinds, (1u << static_cast<int>(load::HostileKind::Silent)) |
                                    (1u << static_cast<int>(load::HostileKind::Flood)));
  const std::vector<std::vector<const char*>> bad = {
      {"--players", "10", "--group", "4"},  // not whole sessions
      {"--group", "13", "--players", "13"},
      {"--size", "31"},
      {"--size", "512"},
      {"--first-slot", "996"},
      {"--rate", "0"},
      {"--players"},
      {"--playerz", "8"},
      {"--json-only=1"},
      {"--chaos", "--players", "8", "--chaos-slots", "993"},  // past the 1000 slots
      {"--chaos", "--chaos-rate", "0"},
      {"--chaos-kinds", "vanish,nope"},
      {"--chaos-kinds", ""},
      {"--jitter", "1"},
      {"--threads", "3", "--players", "8"},  // more threads than sessions
      {"--threads", "2", "--players", "8", "--chaos"},
      {"--capacity", "--step-factor", "1"},
  };
  for (const auto& arguments : bad) {
    std::vector<const char*> argv{"pelvorin-load"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    load::LoadOptions fresh;
    EXPECT_FALSE(load::ParseLoadOptions(static_cast<int>(argv.size()), argv.data(), fresh, error)) << arguments[0];
  }
}

// Who sends when, over ten seconds of four players at 10 a second: each
// player sends its share either way, but only spread do a session's players
// send at unrelated moments rather than one after another.
TEST(SendSchedule, EveryPlayerKeepsItsRateAndSpreadPlayersKeepTheirOwnPhase) {
  constexpr int kPlayers = 4;
  for (bool spread : {false, true}) {
    load::SendSchedule schedule(kPlayers, spread, 0.5, 7);
    schedule.Start(0, 10);
    std::vector<int> sends(kPlayers);
    int inTurn = 0;
    int previous = -1;
    int total = 0;
    while (schedule.NextNs() < 10'000'000'000) {
      int player = schedule.Take();
      ++sends[static_cast<size_t>(player)];
      inTurn += player == (previous + 1) % kPlayers ? 1 : 0;
      previous = player;
      ++total;
    }
    // Jittered gaps drift like a random walk: about 3 sends over 100.
    for (int count : sends) EXPECT_NEAR(count, 100, spread ? 15 : 1) << "spread " << spread;
    if (spread) {
      EXPECT_LT(inTurn, total * 3 / 4);
    } else {
      EXPECT_EQ(inTurn, total);
    }
  }
}

TEST(SendSchedule, ARateChangeTakesEffectFromTheNextGap) {
  load::SendSchedule schedule(1, true, 0, 1);
  schedule.Start(0, 10);
  int64_t first = schedule.NextNs();
  schedule.Take();
  schedule.SetRate(100);
  EXPECT_EQ(schedule.NextNs(), first + 100'000'000);
  schedule.Take();
  EXPECT_EQ(schedule.NextNs(), first + 110'000'000);
}

TEST(LoadOptions, TheCapacityModeStepsFromTheRateUpToTheMaximum) {
  load::LoadOptions options;
  options.capacity = true;
  options.rate = 10;
  options.stepFactor = 2;
  options.maxRate = 80;
  EXPECT_EQ(load::CapacitySteps(options), 4);  // 10, 20, 40, 80
  EXPECT_DOUBLE_EQ(load::StepRate(options, 3), 80);
}

// The chaos checks pass only on figures they could read.
struct ChaosCase {
  const char* name;
  void (*change)(load::ChaosResult&);
  bool passes;
  const char* line;  // a line the summary must hold
};
PRINT_CASE_BY_NAME(ChaosCase)

load::ChaosResult SettledChaos() {
  load::ChaosResult c;
  c.ran = true;
  c.serverPid = 4321;
  c.fdsBaseline = c.fdsEnd = c.fdsPeak = 40;
  c.listenersBaseline = c.listenersEnd = 18;
  c.rssStartKib = 5000;
  c.rssEndKib = 5100;
  c.probeRan = true;
  return c;
}

const ChaosCase kChaosCases[] = {
    {"everything back", [](load::ChaosResult&) {}, true, "server descriptors: 40 after the ramp"},
    {"a descriptor left open", [](load::ChaosResult& c) { c.fdsEnd = 41; }, false, "NOT BACK TO THE BASELINE"},
    {"no server pid", [](load::ChaosResult& c) { c.serverPid = 0; }, false,
     "FAULT: the server's descriptors, listening sockets and RSS were not checked: the chaos checks need --server-pid"},
    {"descriptors unreadable", [](load::ChaosResult& c) { c.fdsBaseline = c.fdsEnd = -1; }, false,
     "FAULT: /proc/4321 of the server could not be read"},
    {"listening sockets unreadable", [](load::ChaosResult& c) { c.listenersEnd = -1; }, false,
     "FAULT: /proc/4321 of the server could not be read"},
    {"memory unreadable", [](load::ChaosResult& c) { c.rssStartKib = c.rssEndKib = -1; }, false,
     "FAULT: /proc/4321 of the server could not be read"},
};

class ChaosChecks : public ::testing::TestWithParam<ChaosCase> {};

TEST_P(ChaosChecks, PassOnlyOnWhatTheyRead) {
  const ChaosCase& c = GetParam();
  load::ChaosResult chaos = SettledChaos();
  c.change(chaos);
  EXPECT_EQ(load::ChaosPassed(chaos), c.passes);
  char text[4096] = {};
  std::FILE* out = fmemopen(text, sizeof text - 1, "w");
  load::PrintChaos(out, chaos);
  std::fclose(out);
  EXPECT_NE(std::string(text).find(c.line), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Cases, ChaosChecks, ::testing::ValuesIn(kChaosCases), testing_support::CaseName());

}  // namespace
