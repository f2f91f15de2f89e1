// Reads a table file's records straight from its bytes, apart from the
// platform's own table code, to check what a run leaves for other readers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct DbfFile {
  std::uint32_t header_count = 0;  // record count at offset 4
  std::size_t header_length = 0;
  std::size_t record_length = 0;
  std::vector<std::string> records;  // deletion flag first
};

inline DbfFile parse_dbf(const std::string& bytes) {
  DbfFile dbf;
  if (bytes.size() < 32) return dbf;
  auto u8 = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])); };
  dbf.header_count = u8(4) | u8(5) << 8 | u8(6) << 16 | u8(7) << 24;
  dbf.header_length = u8(8) | u8(9) << 8;
  dbf.record_length = u8(10) | u8(11) << 8;
  for (std::size_t at = dbf.header_length;
       dbf.record_length > 0 && at + dbf.record_length <= bytes.size(); at += dbf.record_length)
    dbf.records.push_back(bytes.substr(at, dbf.record_length));
  return dbf;
}

}  // namespace testing_support
