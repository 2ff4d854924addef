#pragma once
#include <cctype>
#include <ostream>
#include <string>

namespace testing_support {

// A readable case description as a test name: letters and digits, "_" between.
inline std::string TestNameOf(std::string text) {
  for (char& c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return text;
}

// For INSTANTIATE_TEST_SUITE_P over cases that carry a `name`.
struct CaseName {
  template <class Info>
  std::string operator()(const Info& testInfo) const {
    return TestNameOf(testInfo.param.name);
  }
};

}  // namespace testing_support

// Failures name a table's case by its `name` rather than by its bytes.
#define PRINT_CASE_BY_NAME(Case) \
  inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
