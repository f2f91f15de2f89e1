// What runs leave, written out apart from the code that makes it.
#pragma once

#include <map>
#include <string>

namespace testing_support {

// The work files a run keeps while it works and removes at its end.
inline constexpr const char* kWorkFiles[] = {"temp.txt", "temp.dbf", "lines.dbf", "sc.dbf"};

// ovmp.vec: an empty line, "*Vertices 222", then the count of each vertex
// (1 to 222) as given, 0 where none is; no line end after the last.
inline std::string expected_vector(const std::map<int, std::string>& counts = {}) {
  std::string bytes = "\n*Vertices 222";
  for (int vertex = 1; vertex <= 222; ++vertex) {
    const auto count = counts.find(vertex);
    bytes += "\n" + (count == counts.end() ? std::string("0") : count->second);
  }
  return bytes;
}

}  // namespace testing_support
