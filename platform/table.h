// A table in the dBASE III file layout, as this platform writes it.
//
// File, all integers little-endian and unsigned:
//   OFFSET      SIZE  MEANING
//        0         1  version: 0x03
//        1         3  date of the last header write: year - 1900 (mod 256), month, day
//        4         4  record count as of the last header write, deleted ones included
//        8         2  header length: 32 x fields + 33
//       10         2  record length: 1 + the field lengths
//       12        19  zero
//       31         1  change counter (1 when created)                     = 32
//       32   32 each  field descriptors, in field order:
//                        0  11  name, upper case, NUL-filled
//                       11   1  type letter, "C" or "N"
//                       12   4  zero
//                       16   1  length (of a character field: its low byte)
//                       17   1  decimals (of a character field: the length's high byte)
//                       18  14  zero                                        = 32
//    32+32f         1  0x0D, the end of the header
//   header  rec. each  records: deletion flag (" " live, "*" deleted), then the
//                      fields side by side
// The file ends after the last record: no end-of-file byte (0x1A), ever.
//
// One record buffer holds the current record; a changed record is written
// back, once, when the table leaves it. Behind it, a window of up to 64 KiB
// of consecutive records stands in for the file: moves read records ahead
// into it, and appends and write-backs land in it, so that a walk costs one
// read and a run of new or changed records one write per window. What the
// window holds back goes to disk when the table needs another window,
// before every header write (a header never counts a record that is not on
// disk), on flush(), and when the table is packed, released or closed.
// The header in the file lags behind: appends and write-backs count as
// pending changes, which are folded into the change counter (and the header
// written) when the indexes are released and when the table closes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/number.h"
#include "platform/os.h"
#include "platform/status.h"

namespace platform {

// One field as a structure record describes it.
struct FieldSpec {
  std::string name;
  std::string type;  // "C" or "N", any case
  int length = 0;
  int decimals = 0;
};

struct Field {
  std::string name;  // upper case
  char type = 'C';
  std::size_t length = 0;
  int decimals = 0;
  std::size_t offset = 0;  // in the record, behind the deletion flag
};

enum class Use { exclusive, shared };

class Table {
 public:
  static constexpr std::size_t kHeaderSize = 32;
  static constexpr std::size_t kDescriptorSize = 32;
  static constexpr std::size_t kNameSize = 11;
  static constexpr char kVersion = 0x03;
  static constexpr char kHeaderEnd = 0x0D;
  static constexpr char kLive = ' ';
  static constexpr char kDeleted = '*';

  // The file a table name means: ".dbf" added when the name holds no ".".
  static std::string file_name(std::string_view name);

  // Creates the table file with no records, replacing a table of that name
  // or an empty file (and deleting same-named ".dbt" and ".dbv" files), and
  // hands it back open for exclusive use, at its end; or closes it again.
  // The name holds the new file only once its header is whole.
  static Status create(Os& os, std::string_view name, std::span<const FieldSpec> fields,
                       std::unique_ptr<Table>& table);
  static Status create(Os& os, std::string_view name, std::span<const FieldSpec> fields);
  // Opens a table file; a header that makes no sense is refused.
  static Status open(Os& os, std::string_view name, Use use, std::unique_ptr<Table>& table);

  // Only open() makes tables; the key keeps the constructor to it.
  class Key {
    friend class Table;
    Key() = default;
  };
  Table(Key, Os& os, std::unique_ptr<OsFile> file, std::string path, Use use);
  ~Table();  // closes quietly when close() was not called
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Writes back what is pending, brings the header up to date, closes the file.
  Status close();

  // Moves: each writes a changed record back first. A record number of 0 or
  // beyond the last record puts the table at its end.
  Status go_to(std::uint32_t recno);
  // Appends a record of blanks, made current; `initial` fills the start of
  // its fields (cut to them), so an imported line costs one write.
  Status append_blank(std::string_view initial = {});
  Status mark_deleted();
  // Removes the records marked deleted, in place: the table stays open, at
  // its first record, its header that of a new table (counter 1, today).
  // Moving records down takes no new room on disk, but a write that still
  // fails partway (an I/O error) leaves the records from the first deleted
  // one on in no sure order; the failure is returned. The new header is
  // written before the file is cut, so no header on disk counts a record
  // that the cut took away.
  Status pack();
  // Writes a changed record back and folds the pending changes into the
  // change counter, as releasing the indexes of the table does.
  Status release_indexes();
  // Puts the records the window holds back on disk. When they do not all
  // arrive, the table forgets the appended records that did not, so that
  // no header counts them, and reports a "Write error".
  Status flush();

  // The store rules of the field types: text into a character field (cut
  // or blank-filled), a number into a numeric field (rounded, right-aligned).
  // A value that does not fit is reported and leaves the record as it was;
  // stored again with Overflow::cut, it gives what going on after that
  // report gives: the text cut to the field, or a numeric field of blanks.
  enum class Overflow { report, cut };
  Status store(std::size_t field, std::string_view text, Overflow = Overflow::report);
  Status store(std::size_t field, double value, Overflow = Overflow::report);

  // Read forms; blank and 0 at the end of the table.
  std::string_view text(std::size_t field) const;
  Numeric number(std::size_t field) const;

  std::optional<std::size_t> field_index(std::string_view name) const;
  const std::vector<Field>& fields() const { return fields_; }
  bool is_open() const { return file_ != nullptr; }
  bool eof() const { return recno_ == 0; }
  std::uint32_t recno() const { return recno_; }
  std::uint32_t record_count() const { return record_count_; }
  bool deleted() const { return !eof() && record_[0] == kDeleted; }
  const std::string& path() const { return path_; }
  std::uint8_t change_counter() const { return static_cast<std::uint8_t>(header_[31]); }
  int pending_changes() const { return pending_; }

 private:
  Status not_open() const;
  Status read_header();
  Status parse_header(std::string_view bytes, std::uint64_t file_size);
  Status write_back();
  Status write_header();
  Status fold();
  void count_change();
  Status read_record();
  // Takes a record into the window, as new or changed; the window goes to
  // disk first when the record does not border on what it holds.
  Status hold(std::uint32_t recno, std::string_view record);
  bool holds(std::uint32_t recno) const {
    return recno >= window_first_ && recno - window_first_ < window_count_;
  }
  char* window_record(std::uint32_t recno) {
    return window_.data() + static_cast<std::size_t>(recno - window_first_) * record_length_;
  }
  void empty_window();
  std::uint64_t record_offset(std::uint32_t recno) const;

  Os& os_;
  std::unique_ptr<OsFile> file_;
  std::string path_;
  Use use_;
  std::string header_;  // the first 32 bytes as read, counter folded since
  std::array<char, kHeaderSize> header_on_disk_{};  // as last read or written
  std::size_t header_length_ = 0;
  std::size_t record_length_ = 0;
  std::vector<Field> fields_;
  std::uint32_t record_count_ = 0;
  std::uint32_t recno_ = 0;  // 0: at the end
  std::string record_;       // the current record, deletion flag first
  // Records window_first_ .. window_first_ + window_count_ - 1, as the table
  // has them; of these, dirty_first_ to dirty_last_ may differ from the file
  // (none when dirty_first_ is 0). The file holds records 1 to on_disk_.
  std::vector<char> window_;
  std::uint32_t window_capacity_ = 0;  // records
  std::uint32_t window_first_ = 1;
  std::uint32_t window_count_ = 0;
  std::uint32_t dirty_first_ = 0;
  std::uint32_t dirty_last_ = 0;
  std::uint32_t on_disk_ = 0;
  bool changed_ = false;
  bool stored_since_open_ = false;
  // A header write that failed, and a cut behind the records that waits for
  // the header: both go out with the next header write, the close's included.
  bool header_due_ = false;
  bool cut_due_ = false;
  int pending_ = 0;
};

}  // namespace platform
