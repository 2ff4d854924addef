#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/ConsoleText.h"
#include "support/TestNames.h"

namespace {

struct EscapeCase {
  const char* name;
  std::string text;
  std::size_t size;  // of the output buffer, its NUL included
  std::string shown;
};
PRINT_CASE_BY_NAME(EscapeCase)

const EscapeCase kCases[] = {
    {"plain text is copied", "Bob: hello", 64, "Bob: hello"},
    {"empty text", "", 64, ""},
    {"a new line cannot start a fake line", "a\nTOTAL CLIENTS: 9 \r\n", 64, "a\\x0aTOTAL CLIENTS: 9 \\x0d\\x0a"},
    {"an escape sequence loses its escape", "\x1b[2J\x1b]0;title\x07", 64, "\\x1b[2J\\x1b]0;title\\x07"},
    {"the lowest and highest control bytes", "\x01\x1f\x7f", 64, "\\x01\\x1f\\x7f"},
    {"space and tilde stay", " ~", 64, " ~"},
    {"a backslash stays as it is", "\\x1b \\", 64, "\\x1b \\"},
    {"bytes from 0x80 stay as they are", "caf\xe9 \x80\xff", 64, "caf\xe9 \x80\xff"},
    {"a cut never splits an escape", "ab\n", 6, "ab"},
    {"an escape that just fits", "ab\n", 7, "ab\\x0a"},
    {"a cut among plain bytes", "abcdef", 4, "abc"},
    {"room for the NUL only", "abc", 1, ""},
};

class ConsoleText : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(ConsoleText, EscapesControlBytes) {
  const EscapeCase& c = GetParam();
  std::vector<char> out(c.size + 1, '#');
  std::size_t length = session::EscapeControlBytes(c.text.c_str(), out.data(), c.size);
  EXPECT_EQ(std::string(out.data()), c.shown);
  EXPECT_EQ(length, c.shown.size());
  EXPECT_EQ(out[c.size], '#') << "written beyond the buffer";
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleText, ::testing::ValuesIn(kCases), testing_support::CaseName());

}  // namespace
