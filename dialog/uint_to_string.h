// Decimal text of an unsigned number: no sign, no leading zeros, no grouping.
#pragma once

#include <cstdint>
#include <string>

std::string UIntToString(const std::uint32_t& value);
