// Values into the text of their fields, many at once, for counts too large
// for a table of every field: in a portable way, or in AVX-512 where the
// processor has it, with the same text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shuffle_batch.h"

// Bytes each field takes where they are made many at once: field_width
// characters, then room that a 16-byte copy of the field spills into.
inline constexpr std::size_t field_stride = 16;

// For k < count: value_indices[k] + 1 (from 1 to 2^31 - 1) right-aligned
// in field_width characters at out + k * field_stride; what the bytes
// after them up to the stride hold is left open.
void write_fields(const std::uint32_t* value_indices, std::size_t count, char* out, shuffle_kernel kernel);
