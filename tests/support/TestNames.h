#pragma once
#include <cctype>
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
