#include <string_view>

#include "app/steps.h"

namespace app {

namespace {

// Printed verbatim: "&" is a character like any other. Where a web address
// and a paper would stand, the banner points to the project's own
// documentation, the one source this program can vouch for.
constexpr std::string_view kBanner[] = {
    "",
    "   This program reads the file analyze.txt that can be saved",
    "   at the Web-of-Science interface with the Web of Science",
    "   categories in a document set. It writes a file ovmp.vec",
    "   that can be used as a vector in the mapping kit at",
    "   hand (see README.md, section \"The base map\").",
    "",
    "   The ovrmap authors & contributors: The base map and its",
    "   222 subject categories, their fixed order, and what the",
    "   vector is for. In: README.md, section \"The base map\".",
    "   Project documentation, no volume or issue, 2026, 1 page.",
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
