// The 222 subject categories of the base map, in its vertex order: the record
// order of "ovmp.dbf" and the line order of "ovmp.vec". Not alphabetical in
// two places (CELL TISSUE ENGINEERING before CELL BIOLOGY, HISTORY PHILOSOPHY
// OF SCIENCE before HISTORY OF SOCIAL SCIENCES), and name 190 is cut at 40
// characters: both as the base map has them.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace app {

inline constexpr std::size_t kCategoryCount = 222;
extern const std::array<std::string_view, kCategoryCount> category_names;

}  // namespace app
