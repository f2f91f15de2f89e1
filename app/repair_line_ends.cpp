#include <string>

#include "app/steps.h"
#include "platform/text.h"

namespace app {

using platform::blanks;
using platform::len;
using platform::replace_all;
using platform::rtrim;

namespace {
// Each block is repaired by itself, so a CR and LF split across two blocks
// come out as CR CR LF: the block size is part of what the copy does.
constexpr long kBlock = 512;
}  // namespace

void repair_line_ends(platform::Runtime& rt) {
  auto& files = rt.files;
  const platform::FileHandle infile = files.open("analyze.txt");
  files.remove("temp.txt");  // a failure is no matter: the create replaces it
  const platform::FileHandle outfile = files.create("temp.txt");

  for (;;) {
    // Fresh blanks each time: what a short read leaves unread must read as blanks.
    std::string buffer = blanks(kBlock);
    const long v1 = files.read(infile, buffer, kBlock);
    buffer = replace_all(buffer, "\n", "\r\n");
    buffer = replace_all(buffer, "\r\r", "\r");
    if (v1 < kBlock) {
      // The last block: its unread tail, and any blanks that end the input, go.
      const long v2 = static_cast<long>(len(rtrim(buffer)));
      files.write(outfile, buffer, v2);
      break;
    }
    files.write(outfile, buffer);
  }

  files.close(infile);
  files.close(outfile);
}

}  // namespace app
