#pragma once

#include <cstdint>

#include "system.h"

// 64 bits from the system's random source (getrandom, or /dev/urandom
// where that call is missing, on Linux; BCryptGenRandom on Windows): the
// seed of a shuffle for which none was given.
sys_result random_seed(std::uint64_t& seed);
