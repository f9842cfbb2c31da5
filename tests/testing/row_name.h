// Names each row of a parameterised test after the row's own `name` member
// (letters, digits and '_', unique in the table), so a failure names the
// case that broke and a row added in the middle renames no other:
//   INSTANTIATE_TEST_SUITE_P(Rows, SomeTest, ::testing::Values(...),
//                            testing::RowName());
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace kestrel::testing {

struct RowName {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    return std::string(info.param.name);
  }
};

}  // namespace kestrel::testing
