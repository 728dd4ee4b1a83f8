#pragma once
// Sizes, rates and durations as the console programs print them.

#include <cstdint>
#include <string>

namespace quor {

// "512 B", "1.50 KiB", "12.3 MiB", "2.00 GiB": three significant digits from KiB up.
std::string FormatBytes(int64_t bytes);
// FormatBytes of one second's worth, with "/s".
std::string FormatRate(double bytes_per_second);
// "0:07", "12:34", "1:02:03".
std::string FormatDuration(int64_t seconds);

}  // namespace quor
