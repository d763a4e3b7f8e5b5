// Names for the cases of value-parameterised suites. CTest takes a case's name as the test's
// name; without one it would print the parameter's raw bytes, which differ between builds.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>

namespace velmora::test {

// "3_lut_show_s_FG_KNEE_LUT_INVERT_On": the index keeps names unique, the description makes
// them readable; letters, digits and single underscores, at most 64 characters.
inline std::string caseName(std::size_t index, const std::string& description) {
  std::string name = std::to_string(index) + "_";
  for (char c : description) {
    if (name.size() >= 64) break;
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    else if (name.back() != '_') name += '_';
  }
  while (name.back() == '_') name.pop_back();
  return name;
}

// A name generator for INSTANTIATE_TEST_SUITE_P from a function describing a parameter.
template <class Describe>
auto namedBy(Describe describe) {
  return [describe](const auto& info) { return caseName(info.index, describe(info.param)); };
}

}  // namespace velmora::test
