// Text import: one table record per line of a text file.
//
// The file is read as raw bytes: no line-end translation, and Ctrl-Z is an
// ordinary byte. A line is what one read of the line buffer takes: the bytes
// up to and including the next LF, but never more than the buffer's size
// minus one, so a longer physical line is taken in several pieces, each a
// line of its own. The buffer is
//   record length (deletion flag included) + 2 per field + 1,024 bytes,
// 1,147 for a table of one character field of 120, and is allocated once.
// Of each line, the text before the first NUL is kept, the CR, LF and Ctrl-Z
// bytes at its end are removed one by one, and the rest is cut or padded to
// the record's first field; an empty line gives a blank record.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/os.h"
#include "platform/status.h"
#include "platform/table.h"

namespace platform {

// The size of the line buffer for a table with these fields.
std::size_t import_buffer_size(const std::vector<Field>& fields);

// Appends the lines of the text file `path` to `table`, in order, and puts
// them on disk before it returns. Stops at the first failure: a file that
// cannot be opened or read, or records that cannot be written (those
// written before stay).
// Afterwards the last record appended is current, or the table is at its
// end when no line was read.
Status import_text(Os& os, std::string_view path, Table& table);

}  // namespace platform
