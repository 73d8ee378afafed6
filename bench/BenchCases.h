#pragma once
// BenchCases: the benchmark's cases — a firmware download on one, eight and
// sixteen stations, the download over an unpaced link, the settings backup
// and restore, and the library's loader by version — each with the check
// that its result on the device is right, and each on one station but the
// loader followed by its floor (ExchangeFloor).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/Measurement.h"

namespace bench {

// An image of `size` bytes whose last 7 bytes are the trailer: type, version,
// base address.
std::vector<uint8_t> MakeImage(std::size_t size, uint8_t type, uint16_t version, uint32_t base);

// Runs the case `only` names (every case when empty: download, stations,
// stations8, stations16, window-stations, unpaced, backup, restore,
// byversion) with an image of
// `pages` KiB, working in the folder `tmp`. Throws std::runtime_error when a
// case cannot be set up.
std::vector<Result> RunCases(const std::string& only, int pages, const std::string& tmp);

}  // namespace bench
