#pragma once

#include <gtest/gtest.h>

#include <string>

namespace mirvo::test {

// Names a parameterised test after its row's `name`, so a failure says which
// row of the table broke.
struct CaseName {
	template <typename Row>
	std::string operator()(const ::testing::TestParamInfo<Row> &row) const
	{
		return row.param.name;
	}
};

} // namespace mirvo::test
