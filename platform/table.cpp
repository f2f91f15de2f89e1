#include "platform/table.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/bytes.h"
#include "platform/text.h"

namespace platform {

namespace {

constexpr std::size_t kCountOffset = 4;
constexpr std::size_t kHeaderLengthOffset = 8;
constexpr std::size_t kRecordLengthOffset = 10;
constexpr std::size_t kCounterOffset = 31;
constexpr std::size_t kMaxFields = 255;
constexpr std::size_t kMaxRecordLength = 65535;
// The records a table holds in memory for its moves, appends and write-backs.
constexpr std::size_t kWindowBytes = 64 * 1024;
// Read at once on opening: the header and the descriptors of up to 255 fields.
constexpr std::size_t kHeaderRead = Table::kHeaderSize + Table::kDescriptorSize * kMaxFields + 1;

Status write_all(OsFile& file, std::uint64_t offset, std::string_view bytes) {
  return write_status(file.write_at(offset, bytes), bytes.size(), file.name());
}

void stamp_date(char* header, const LocalDate& date) {
  header[1] = static_cast<char>((date.year - 1900) & 0xFF);
  header[2] = static_cast<char>(date.month);
  header[3] = static_cast<char>(date.day);
}

// The header and descriptors of a new, empty table; the fields laid out.
std::string encode_header(std::span<const Field> fields, std::size_t record_length,
                          const LocalDate& date) {
  const std::size_t header_length = Table::kHeaderSize + Table::kDescriptorSize * fields.size() + 1;
  std::string bytes(header_length, '\0');
  bytes[0] = Table::kVersion;
  stamp_date(bytes.data(), date);
  store_le(&bytes[kHeaderLengthOffset], static_cast<std::uint32_t>(header_length), 2);
  store_le(&bytes[kRecordLengthOffset], static_cast<std::uint32_t>(record_length), 2);
  bytes[kCounterOffset] = 1;
  std::size_t at = Table::kHeaderSize;
  for (const Field& field : fields) {
    std::copy(field.name.begin(), field.name.end(), bytes.begin() + static_cast<long>(at));
    bytes[at + 11] = field.type;
    if (field.type == 'C') {
      store_le(&bytes[at + 16], static_cast<std::uint32_t>(field.length), 2);
    } else {
      bytes[at + 16] = static_cast<char>(field.length);
      bytes[at + 17] = static_cast<char>(field.decimals);
    }
    at += Table::kDescriptorSize;
  }
  bytes[at] = Table::kHeaderEnd;
  return bytes;
}

// A field description made into a field: the name cut to 10, trimmed and
// upper-cased, the type upper-cased.
Status to_fields(std::span<const FieldSpec> specs, std::vector<Field>& fields,
                 std::size_t& record_length) {
  if (specs.empty() || specs.size() > kMaxFields)
    return Status::error("Invalid field count " + std::to_string(specs.size()));
  record_length = 1;
  for (const FieldSpec& spec : specs) {
    Field field;
    field.name = upper(trim(spec.name.substr(0, Table::kNameSize - 1)));
    field.type = spec.type.empty() ? ' ' : upper(spec.type.substr(0, 1))[0];
    bool numeric = field.type == 'N';
    int max_length = numeric ? 19 : 65535;
    if (field.name.empty() || (field.type != 'C' && !numeric) || spec.length < 1 ||
        spec.length > max_length || spec.decimals < 0 ||
        (numeric && spec.decimals > 15) || (!numeric && spec.decimals != 0))
      return Status::error("Invalid field '" + field.name + "' " + field.type + " " +
                           std::to_string(spec.length) + "." + std::to_string(spec.decimals));
    field.length = static_cast<std::size_t>(spec.length);
    field.decimals = spec.decimals;
    field.offset = record_length;
    record_length += field.length;
    fields.push_back(std::move(field));
  }
  if (record_length > kMaxRecordLength)
    return Status::error("Record too long: " + std::to_string(record_length));
  return Status::ok();
}

std::string replace_extension(const std::string& path, std::string_view extension) {
  return path.substr(0, extension_start(path)) + std::string(extension);
}

// Only a table that nobody else uses may be replaced, or an empty file:
// that holds no table and no data (a machine that went down before a new
// table's header reached the disk can leave one).
bool replaceable(Os& os, const std::string& path) {
  std::unique_ptr<Table> old;
  if (Table::open(os, path, Use::exclusive, old)) return true;
  std::unique_ptr<OsFile> file;
  std::uint64_t size = 0;
  return os.open(path, Disposition::open_existing, Access::read_write, Share::exclusive, file) &&
         file->size(size) && size == 0;
}

}  // namespace

std::string Table::file_name(std::string_view name) {
  std::string path(name);
  if (extension_start(path) == std::string::npos) path += ".dbf";
  return path;
}

Status Table::create(Os& os, std::string_view name, std::span<const FieldSpec> specs,
                     std::unique_ptr<Table>& table) {
  const std::string path = file_name(name);
  std::vector<Field> fields;
  std::size_t record_length = 0;
  if (Status valid = to_fields(specs, fields, record_length); !valid) return valid;

  if (os.exists(path)) {
    if (!replaceable(os, path))
      return Status::error("Cannot create '" + path +
                           "';database is already in use by others;or is an invalid database");
    if (Status removed = os.remove(path); !removed)
      return Status::error("Cannot delete old '" + path + "';probably insufficient permission");
    os.remove(replace_extension(path, ".dbt"));
    os.remove(replace_extension(path, ".dbv"));
  }

  // The name holds the new file only once its header is whole: a process
  // that ends before then leaves no file there that a later run would refuse.
  std::unique_ptr<OsFile> file;
  Status opened = os.replace(path, Share::exclusive, FailedWrite::keeps_old, file);
  if (!opened)
    return Status::error("Create error for '" + path + "';(requested '" + std::string(name) +
                         "');" + opened.reason());
  const std::string header = encode_header(fields, record_length, os.today());
  if (Status written = write_all(*file, 0, header); !written) return written;
  if (Status committed = file->commit(); !committed) return committed;
  // The file stays open and ours: what was just written needs no reading back.
  auto created = std::make_unique<Table>(Key(), os, std::move(file), path, Use::exclusive);
  if (Status parsed = created->parse_header(header, header.size()); !parsed) return parsed;
  table = std::move(created);
  return Status::ok();
}

Status Table::create(Os& os, std::string_view name, std::span<const FieldSpec> specs) {
  std::unique_ptr<Table> table;
  return create(os, name, specs, table);
}

Status Table::open(Os& os, std::string_view name, Use use, std::unique_ptr<Table>& table) {
  const std::string path = file_name(name);
  std::unique_ptr<OsFile> file;
  Status opened = os.open(path, Disposition::open_existing, Access::read_write,
                          use == Use::exclusive ? Share::exclusive : Share::shared, file);
  if (!opened) return opened;
  auto candidate = std::make_unique<Table>(Key(), os, std::move(file), path, use);
  if (Status read = candidate->read_header(); !read) return read;
  table = std::move(candidate);
  return table->go_to(table->record_count_ > 0 ? 1 : 0);
}

Table::Table(Key, Os& os, std::unique_ptr<OsFile> file, std::string path, Use use)
    : os_(os), file_(std::move(file)), path_(std::move(path)), use_(use) {}

Table::~Table() {
  if (file_) close();
}

Status Table::not_open() const {
  return Status::error("Table '" + path_ + "' is not open");
}

Status Table::read_header() {
  std::uint64_t file_size = 0;
  if (Status sized = file_->size(file_size); !sized) return sized;
  // Header and descriptors together, in one read as a rule.
  std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kHeaderRead)), '\0');
  IoResult got = file_->read_at(0, bytes);
  if (!got.status) return got.status;
  bytes.resize(got.count);
  if (bytes.size() >= kHeaderSize) {
    const std::size_t header_length = load_le(bytes.data() + kHeaderLengthOffset, 2);
    if (header_length > bytes.size() && header_length <= file_size) {
      bytes.resize(header_length);
      got = file_->read_at(0, bytes);
      if (!got.status) return got.status;
      bytes.resize(got.count);
    }
  }
  return parse_header(bytes, file_size);
}

Status Table::parse_header(std::string_view bytes, std::uint64_t file_size) {
  auto invalid = [&](const char* why) {
    return Status::error("Not a valid table '" + path_ + "';" + why);
  };
  if (bytes.size() < kHeaderSize) return invalid("file too short");
  header_.assign(bytes.substr(0, kHeaderSize));
  if ((header_[0] & 0x07) != 0x03) return invalid("unknown version");
  std::copy(header_.begin(), header_.end(), header_on_disk_.begin());
  header_length_ = load_le(header_.data() + kHeaderLengthOffset, 2);
  record_length_ = load_le(header_.data() + kRecordLengthOffset, 2);
  record_count_ = load_le(header_.data() + kCountOffset, 4);
  if (header_length_ < kHeaderSize + kDescriptorSize + 1 || header_length_ > file_size)
    return invalid("bad header length");
  if (bytes.size() < header_length_) return invalid("file too short");

  const std::string_view descriptors = bytes.substr(kHeaderSize, header_length_ - kHeaderSize);
  std::size_t offset = 1;
  std::size_t at = 0;
  for (; at + kDescriptorSize <= descriptors.size() && descriptors[at] != kHeaderEnd;
       at += kDescriptorSize) {
    std::string_view d = descriptors.substr(at, kDescriptorSize);
    Field field;
    field.name = std::string(d.substr(0, std::min(d.find('\0'), kNameSize - 1)));
    field.type = upper(d[11]);
    if (field.type == 'C') {
      field.length = load_le(d.data() + 16, 2);
    } else {
      field.length = static_cast<std::uint8_t>(d[16]);
      field.decimals = static_cast<std::uint8_t>(d[17]);
    }
    if (field.name.empty() || field.length == 0) return invalid("bad field descriptor");
    field.offset = offset;
    offset += field.length;
    fields_.push_back(std::move(field));
  }
  if (fields_.empty() || at >= descriptors.size() || descriptors[at] != kHeaderEnd)
    return invalid("no end of header");
  if (offset != record_length_) return invalid("record length does not add up");
  if (header_length_ + static_cast<std::uint64_t>(record_count_) * record_length_ > file_size)
    return invalid("fewer records than the header counts");
  record_.assign(record_length_, ' ');
  window_capacity_ = static_cast<std::uint32_t>(std::max<std::size_t>(1, kWindowBytes / record_length_));
  window_.resize(static_cast<std::size_t>(window_capacity_) * record_length_);
  on_disk_ = record_count_;
  return Status::ok();
}

std::uint64_t Table::record_offset(std::uint32_t recno) const {
  return header_length_ + static_cast<std::uint64_t>(recno - 1) * record_length_;
}

void Table::count_change() {
  // The counter skips 0 and 1 when it wraps, as stored files expect.
  pending_ = pending_ == 255 ? 2 : pending_ + 1;
}

Status Table::write_back() {
  if (!changed_) return Status::ok();
  changed_ = false;
  count_change();
  return hold(recno_, record_);
}

Status Table::hold(std::uint32_t recno, std::string_view record) {
  const bool borders = recno == window_first_ + window_count_ && window_count_ < window_capacity_;
  if (!holds(recno) && !borders) {
    if (Status flushed = flush(); !flushed) return flushed;
    // Only a record the file has, or the next one, may start a window: a
    // hole in the file would read as records.
    if (recno > on_disk_ + 1) return Status::io("Write error", path_, "record beyond the end");
    window_first_ = recno;
    window_count_ = 0;
  }
  if (!holds(recno)) ++window_count_;
  std::copy(record.begin(), record.end(), window_record(recno));
  dirty_first_ = dirty_first_ == 0 ? recno : std::min(dirty_first_, recno);
  dirty_last_ = std::max(dirty_last_, recno);
  return Status::ok();
}

Status Table::flush() {
  if (dirty_first_ == 0) return Status::ok();
  const std::uint32_t first = dirty_first_;
  const std::uint32_t last = dirty_last_;
  dirty_first_ = dirty_last_ = 0;
  const std::string_view bytes(window_record(first),
                               static_cast<std::size_t>(last - first + 1) * record_length_);
  const IoResult written = file_->write_at(record_offset(first), bytes);
  // The last record that reached the file whole.
  const std::uint32_t arrived =
      first - 1 + static_cast<std::uint32_t>(written.count / record_length_);
  on_disk_ = std::max(on_disk_, arrived);
  Status status = write_status(written, bytes.size(), file_->name());
  if (status) return status;
  // The window keeps only what reached the file: later reads of the rest
  // give the file's bytes, as they would after a failed write-back.
  window_count_ = arrived >= window_first_ ? std::min(window_count_, arrived - window_first_ + 1) : 0;
  if (record_count_ > on_disk_) {
    // Appended records that did not reach the file are gone.
    record_count_ = on_disk_;
    if (recno_ > record_count_) {
      recno_ = 0;
      changed_ = false;
      record_.assign(record_length_, ' ');
    }
  }
  return status;
}

void Table::empty_window() {
  window_first_ = 1;
  window_count_ = 0;
  dirty_first_ = dirty_last_ = 0;
}

Status Table::write_header() {
  // The records first: a header never counts one the file lacks.
  Status flushed = flush();
  std::array<char, kHeaderSize> header;
  std::copy(header_.begin(), header_.end(), header.begin());
  store_le(&header[kCountOffset], record_count_, 4);
  stamp_date(header.data(), os_.today());
  header_.assign(header.begin(), header.end());
  // The same bytes again (closing right after a fold does that) need no write.
  if (!std::equal(header.begin(), header.end(), header_on_disk_.begin())) {
    if (Status written = write_all(*file_, 0, {header.data(), header.size()}); !written) {
      // What the file holds now is unknown; the header stays due.
      header_due_ = true;
      header_on_disk_.fill(0);
      return flushed ? written : flushed;
    }
    header_on_disk_ = header;
  }
  header_due_ = false;
  // Only a header that counts no more than the records kept lets the file
  // be cut behind them.
  if (cut_due_) {
    if (Status cut = file_->truncate(record_offset(record_count_ + 1)); !cut)
      return flushed ? cut : flushed;
    cut_due_ = false;
  }
  return flushed;
}

Status Table::fold() {
  if (pending_ == 0) return Status::ok();
  const int c = pending_;
  int counter = (static_cast<std::uint8_t>(header_[kCounterOffset]) + c) % 256;
  if (counter <= c) counter = (counter + 2) % 256;
  header_[kCounterOffset] = static_cast<char>(counter);
  pending_ = 0;
  return write_header();
}

Status Table::release_indexes() {
  if (!file_) return not_open();
  Status written = write_back();
  Status folded = fold();
  return written ? folded : written;
}

Status Table::close() {
  if (!file_) return Status::ok();
  Status status = release_indexes();
  if (Status flushed = flush(); status) status = flushed;
  if (status && ((use_ == Use::exclusive && stored_since_open_) || header_due_ || cut_due_))
    status = write_header();
  file_.reset();
  recno_ = 0;
  return status;
}

Status Table::read_record() {
  if (!holds(recno_)) {
    if (Status flushed = flush(); !flushed) return flushed;
    if (recno_ > record_count_) return Status::io("Read error", path_, "record cut short");
    // One read for the records that a walk visits next.
    const std::uint32_t wanted = std::min(window_capacity_, record_count_ - recno_ + 1);
    const std::span<char> into(window_.data(), static_cast<std::size_t>(wanted) * record_length_);
    empty_window();
    IoResult got = file_->read_at(record_offset(recno_), into);
    if (!got.status) return got.status;
    if (got.count < record_length_) return Status::io("Read error", path_, "record cut short");
    window_first_ = recno_;
    window_count_ = static_cast<std::uint32_t>(got.count / record_length_);
  }
  const char* held = window_record(recno_);
  std::copy(held, held + record_length_, record_.begin());
  return Status::ok();
}

Status Table::go_to(std::uint32_t recno) {
  if (!file_) return not_open();
  Status written = write_back();
  if (recno == 0 || recno > record_count_) {
    recno_ = 0;
    record_.assign(record_length_, ' ');
    return written;
  }
  recno_ = recno;
  Status read = read_record();
  if (!read) {
    recno_ = 0;
    record_.assign(record_length_, ' ');
    return read;
  }
  return written;
}

Status Table::append_blank(std::string_view initial) {
  if (!file_) return not_open();
  if (Status written = write_back(); !written) return written;
  const std::uint32_t recno = record_count_ + 1;
  std::fill(record_.begin(), record_.end(), ' ');
  const std::size_t n = std::min(initial.size(), record_length_ - 1);
  std::copy_n(initial.begin(), n, record_.begin() + 1);
  if (Status held = hold(recno, record_); !held) {
    recno_ = 0;
    record_.assign(record_length_, ' ');
    return held;
  }
  record_count_ = recno;
  recno_ = recno;
  if (n > 0) stored_since_open_ = true;
  count_change();
  if (use_ == Use::shared) return fold();
  return Status::ok();
}

Status Table::mark_deleted() {
  if (!file_) return not_open();
  if (eof()) return Status::ok();
  record_[0] = kDeleted;
  changed_ = true;
  return write_back();
}

Status Table::store(std::size_t field, std::string_view text, Overflow overflow) {
  if (eof()) return Status::error("No record to store into in '" + path_ + "'");
  const Field& f = fields_.at(field);
  if (f.type == 'N') return store(field, numeric_value(text), overflow);
  std::string_view kept = rtrim(text);
  if (kept.size() > f.length && overflow == Overflow::report) {
    char report[200];
    std::snprintf(report, sizeof report,
                  "Character field overflow, loosing data;'%s...' trimmed lenght=%zu > C%zu.0 field",
                  std::string(text.substr(0, 20)).c_str(), kept.size(), f.length);
    return Status::error(report);
  }
  std::size_t n = std::min(text.size(), f.length);
  std::copy_n(text.begin(), n, record_.begin() + static_cast<long>(f.offset));
  std::fill_n(record_.begin() + static_cast<long>(f.offset + n), f.length - n, ' ');
  changed_ = true;
  stored_since_open_ = true;
  return Status::ok();
}

Status Table::store(std::size_t field, double value, Overflow overflow) {
  if (eof()) return Status::error("No record to store into in '" + path_ + "'");
  const Field& f = fields_.at(field);
  if (f.type != 'N') return store(field, number_text(value, 0, f.decimals).view(), overflow);
  const NumberText number = number_text(value, static_cast<int>(f.length), f.decimals);
  const std::string_view text = number.view();
  const bool fits = !text.empty() && text.size() <= f.length;
  if (!fits && overflow == Overflow::report) {
    // The value with two more decimals than the field, then as rounded.
    char shown[400];
    std::snprintf(shown, sizeof shown, "%.*f = %.*f > N%zu.%d field", f.decimals + 2, value,
                  f.decimals, round_half_away(value, f.decimals), f.length, f.decimals);
    return Status::error(std::string("numeric field overflow in assign;") + shown);
  }
  std::fill_n(record_.begin() + static_cast<long>(f.offset), f.length, ' ');
  if (fits) std::copy(text.begin(), text.end(), record_.begin() + static_cast<long>(f.offset));
  changed_ = true;
  stored_since_open_ = true;
  return Status::ok();
}

std::string_view Table::text(std::size_t field) const {
  const Field& f = fields_.at(field);
  return std::string_view(record_).substr(f.offset, f.length);
}

Numeric Table::number(std::size_t field) const {
  const Field& f = fields_.at(field);
  return Numeric{numeric_value(text(field)), static_cast<int>(f.length), f.decimals};
}

std::optional<std::size_t> Table::field_index(std::string_view name) const {
  // Names are stored upper case and found in any case.
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const std::string& stored = fields_[i].name;
    if (stored.size() != name.size()) continue;
    std::size_t at = 0;
    while (at < name.size() && upper(name[at]) == stored[at]) ++at;
    if (at == name.size()) return i;
  }
  return std::nullopt;
}

Status Table::pack() {
  if (!file_) return not_open();
  if (Status written = write_back(); !written) return written;
  if (Status flushed = flush(); !flushed) return flushed;
  if (record_count_ == 0) return Status::ok();

  // In place, a window at a time: the live records move down over the
  // deleted ones (never past a record not yet read), and the file is cut
  // behind the last of them. Until the first deleted record, nothing moves.
  empty_window();
  std::uint32_t live = 0;
  for (std::uint32_t first = 1; first <= record_count_; first += window_capacity_) {
    const std::uint32_t n = std::min(window_capacity_, record_count_ - first + 1);
    const std::span<char> chunk(window_.data(), static_cast<std::size_t>(n) * record_length_);
    IoResult got = file_->read_at(record_offset(first), chunk);
    if (!got.status) return got.status;
    if (got.count != chunk.size()) return Status::io("Read error", path_, "record cut short");
    const std::uint32_t kept_first = live + 1;
    std::size_t kept = 0;
    for (std::size_t at = 0; at < chunk.size(); at += record_length_) {
      if (chunk[at] == kDeleted) continue;
      std::memmove(chunk.data() + kept, chunk.data() + at, record_length_);
      kept += record_length_;
      ++live;
    }
    if (kept_first != first || kept != chunk.size())
      if (Status written = write_all(*file_, record_offset(kept_first), {chunk.data(), kept});
          !written)
        return written;
  }
  // The header of a new table (change counter 1, the date of the packing)
  // goes out before the file is cut: the old header counts records that
  // are still there until the new one is on disk. Should either fail, both
  // stay due for the close, an abort's too.
  record_count_ = live;
  on_disk_ = live;
  header_ = encode_header(fields_, record_length_, os_.today()).substr(0, kHeaderSize);
  pending_ = 0;
  stored_since_open_ = false;
  header_due_ = true;
  cut_due_ = true;
  Status settled = write_header();
  Status moved = go_to(record_count_ > 0 ? 1 : 0);
  return settled ? moved : settled;
}

}  // namespace platform
