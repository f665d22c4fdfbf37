// SPDX-License-Identifier: MIT
// Names parameterised tests after their case's `name` field, so a failure
// reads "Pages/RefusedPage.StopsThere/Middle" rather than ".../1".
#pragma once

#include <gtest/gtest.h>
#include <string>

namespace corvale::test {

struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& param) const {
        return param.param.name;
    }
};

} // namespace corvale::test
