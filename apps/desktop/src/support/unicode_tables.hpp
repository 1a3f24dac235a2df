#pragma once
// Unicode data tables behind lower_unicode and trim_unicode (generated, see gen_unicode_tables.py).
#include <cstddef>
#include <cstdint>

namespace tarvio::unicode {

// Code points first, first + stride, ... up to last map to code point + delta.
struct LowerRun {
    std::uint32_t first;
    std::uint32_t last;
    std::int32_t stride;
    std::int32_t delta;
};

struct CodeRange {
    std::uint32_t first;
    std::uint32_t last;
};

extern const LowerRun LOWER_RUNS[];
extern const std::size_t LOWER_RUN_COUNT;
extern const CodeRange CASED_RANGES[];
extern const std::size_t CASED_RANGE_COUNT;
extern const CodeRange CASE_IGNORABLE_RANGES[];
extern const std::size_t CASE_IGNORABLE_RANGE_COUNT;

}  // namespace tarvio::unicode
