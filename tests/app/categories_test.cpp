// The banner sends users to README.md, section "The base map", for the 222
// categories in vertex order; that list and the built-in table must not
// drift apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/categories.h"

namespace {

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool all_digits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

struct ReadmeList {
  std::map<int, std::string> names;  // by number
  std::vector<int> repeated;
};

// The "number | name" cell pairs of the tables in the section, whatever
// their layout: the numbers, not the places, give the order.
ReadmeList base_map_list() {
  std::ifstream file(std::filesystem::path(OVRMAP_SOURCE_DIR) / "README.md");
  EXPECT_TRUE(file.is_open()) << "README.md not found in " << OVRMAP_SOURCE_DIR;
  ReadmeList list;
  bool in_section = false;
  for (std::string line; std::getline(file, line);) {
    if (line.rfind("## ", 0) == 0) in_section = line == "## The base map";
    if (!in_section || line.empty() || line[0] != '|') continue;
    std::vector<std::string> cells;
    std::istringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');) cells.push_back(trimmed(cell));
    for (std::size_t i = 0; i + 1 < cells.size(); i += 2) {
      if (!all_digits(cells[i])) continue;
      const int number = std::stoi(cells[i]);
      if (!list.names.emplace(number, cells[i + 1]).second) list.repeated.push_back(number);
    }
  }
  return list;
}

TEST(ReadmeCategoryList, NamesEveryBuiltInCategoryByItsVertexNumber) {
  const ReadmeList list = base_map_list();
  EXPECT_TRUE(list.repeated.empty()) << "number " << list.repeated.front() << " twice";
  ASSERT_EQ(list.names.size(), app::kCategoryCount);
  for (std::size_t i = 0; i < app::kCategoryCount; ++i) {
    const int number = static_cast<int>(i + 1);
    const auto found = list.names.find(number);
    ASSERT_NE(found, list.names.end()) << "no name numbered " << number;
    EXPECT_EQ(found->second, app::category_names[i]) << "number " << number;
  }
}

}  // namespace
