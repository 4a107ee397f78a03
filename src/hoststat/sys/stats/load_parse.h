#pragma once
// The texts of the load-average and processor-frequency files, read into numbers.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace px::sys::stats {

// "0.90 1.41 0.87 3/145 11232" -> {0.90, 1.41, 0.87}; nothing for a garbled text.
std::optional<std::array<double, 3>> parseLoadavg(std::string_view text);
// The mean of frequencies given in kHz, in MHz; nothing for no input or a garbled one.
std::optional<double> parseCpuFreqsMhz(const std::vector<std::string>& khzTexts);

}  // namespace px::sys::stats
