#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "session/SessionList.h"
#include "support/TestNames.h"

namespace {

using session::GameSession;
using session::SessionList;

GameSession* Add(SessionList& list) { return &list.Append(std::make_unique<GameSession>()); }

struct RemoveCase {
  const char* name;
  int sessions;
  int removeAt;  // the cursor's place when RemoveCurrent is called
  std::vector<int> left;
  int cursorAfter;  // -1: none
};
PRINT_CASE_BY_NAME(RemoveCase)


const RemoveCase kRemoves[] = {
    {"the head", 3, 0, {1, 2}, 1},
    {"a middle one", 3, 1, {0, 2}, 2},
    {"the tail", 3, 2, {0, 1}, 1},
    {"the only one", 1, 0, {}, -1},
};

class SessionListRemove : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(SessionListRemove, UnlinksTheCurrentAndMovesTheCursor) {
  const RemoveCase& c = GetParam();
  SessionList list;
  GameSession* sessions[3] = {};
  for (int i = 0; i < c.sessions; ++i) sessions[i] = Add(list);
  list.MoveFirst();
  for (int i = 0; i < c.removeAt; ++i) ASSERT_TRUE(list.MoveNext());

  EXPECT_EQ(list.RemoveCurrent().get(), sessions[c.removeAt]);

  auto indexOf = [&](GameSession* s) { return static_cast<int>(std::find(sessions, sessions + 3, s) - sessions); };
  std::vector<int> forward;
  for (GameSession* s = list.Head(); s != nullptr; s = s->next) forward.push_back(indexOf(s));
  std::vector<int> backward;
  for (GameSession* s = list.Tail(); s != nullptr; s = s->prev) backward.insert(backward.begin(), indexOf(s));
  EXPECT_EQ(forward, c.left);
  EXPECT_EQ(backward, c.left);
  EXPECT_EQ(list.Current(), c.cursorAfter < 0 ? nullptr : sessions[c.cursorAfter]);
  EXPECT_EQ(list.IsEmpty(), c.left.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionListRemove, ::testing::ValuesIn(kRemoves), testing_support::CaseName());

TEST(SessionList, WalksOldestFirstAndStartsAgainAfterBeingEmptied) {
  SessionList list;
  GameSession* a = Add(list);
  GameSession* b = Add(list);
  EXPECT_EQ(list.Current(), b) << "a new session becomes the current one";
  list.MoveFirst();
  EXPECT_EQ(list.Current(), a);
  EXPECT_TRUE(list.MoveNext());
  EXPECT_EQ(list.Current(), b);
  EXPECT_FALSE(list.MoveNext());
  EXPECT_EQ(list.Current(), a) << "the end of a walk puts the cursor back at the head";

  list.RemoveCurrent();
  list.RemoveCurrent();
  ASSERT_TRUE(list.IsEmpty());
  GameSession* c = Add(list);
  EXPECT_EQ(list.Head(), c);
  EXPECT_EQ(list.Tail(), c);
  EXPECT_EQ(list.Current(), c);
  EXPECT_EQ(c->prev, nullptr);
  EXPECT_EQ(c->next, nullptr);
}

// A session ended between passes is not where the walk's cursor stands.
TEST(SessionList, RemovingAnotherSessionLeavesTheCursorWhereItIs) {
  SessionList list;
  GameSession* a = Add(list);
  GameSession* b = Add(list);
  GameSession* c = Add(list);
  list.MoveFirst();
  EXPECT_EQ(list.Remove(b).get(), b);
  EXPECT_EQ(list.Current(), a);
  EXPECT_EQ(a->next, c);
  EXPECT_EQ(c->prev, a);
}

}  // namespace
