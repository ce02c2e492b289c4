#pragma once
// Paths and file contents are bytes, never decoded text.
#include <cstdint>
#include <string>
#include <string_view>

namespace quillet {

using Bytes = std::string;          // any bytes, NUL included
using BytesView = std::string_view;
using ByteCount = std::int64_t;     // file sizes and totals

}  // namespace quillet
