// Names the instances of a table of cases after their labels (a `label` text member): every
// character that is not a letter or a digit becomes '_', as test names allow.
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace testsupport {

struct CaseLabel {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    std::string name = info.param.label;
    for (char& ch : name)
      if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
  }
};

}  // namespace testsupport
