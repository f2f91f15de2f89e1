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

// Why a reader would refuse these bytes as a table, or "" when it would
// not: a header that makes sense, descriptors that add up to the record
// length, and no record counted that the file lacks.
inline std::string table_fault(const std::string& bytes) {
  if (bytes.size() < 32) return std::to_string(bytes.size()) + " bytes, no header";
  if ((bytes[0] & 0x07) != 0x03) return "unknown version";
  const DbfFile dbf = parse_dbf(bytes);
  const std::size_t fields = (dbf.header_length - 33) / 32;
  if (dbf.header_length < 65 || dbf.header_length > bytes.size() ||
      (dbf.header_length - 33) % 32 != 0 || bytes[32 + 32 * fields] != '\x0D')
    return "header length " + std::to_string(dbf.header_length) + " in a file of " +
           std::to_string(bytes.size()) + " bytes";
  std::size_t record_length = 1;
  for (std::size_t at = 32; at < 32 + 32 * fields; at += 32) {
    const auto low = static_cast<unsigned char>(bytes[at + 16]);
    const auto high = static_cast<unsigned char>(bytes[at + 17]);
    record_length += bytes[at + 11] == 'C' ? low | high << 8 : low;
  }
  if (record_length != dbf.record_length) return "record length does not add up";
  if (dbf.records.size() < dbf.header_count)
    return "header counts " + std::to_string(dbf.header_count) + " records, the file holds " +
           std::to_string(dbf.records.size());
  return "";
}

}  // namespace testing_support
