#include <string_view>

#include "app/steps.h"

namespace app {

namespace {

// Printed verbatim: no character has a special meaning. Where a web address
// would stand, and below it, the banner points to the project's own
// documentation, the one source this program can vouch for.
constexpr std::string_view kBanner[] = {
    "",
    "   This program reads the file analyze.txt that can be saved",
    "   at the Web-of-Science interface with the Web of Science",
    "   categories in a document set. It writes a file ovmp.vec",
    "   that can be used as a vector in the mapping kit at",
    "   hand (see README.md, section \"The base map\").",
    "",
    "   The base map is a map of science with 222 vertices, one for each",
    "   of 222 Web of Science subject categories. ovmp.vec holds one count",
    "   per category, in the map's fixed vertex order; README.md, section",
    "   \"The base map\", lists the 222 categories in that order.",
    "",
    "ovrmap (c) 2026 the ovrmap authors",
    "",
};

}  // namespace

void show_banner(platform::Runtime& rt) {
  rt.console.clear();
  rt.console.move_to(0, 0);
  for (std::string_view line : kBanner) rt.out.print_line(line);
  platform::wait_key(rt.out, rt.console);
  // The rest of the run works silently; the banner stays on the screen.
  rt.out.set_screen(false);
}

}  // namespace app
