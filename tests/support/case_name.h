/* SPDX-License-Identifier: MIT */
#pragma once

#include <gtest/gtest.h>

#include <ostream>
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

// Inside a table's row type: prints the row as its name. Without it GoogleTest
// prints the row's raw bytes, padding included, which valgrind reports as a
// read of uninitialised memory.
#define MIRVO_PRINT_AS_NAME(Row)                                               \
	friend void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }
