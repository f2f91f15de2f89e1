/*
 * Tests the decoder that turns the bytes a terminal sends into one key at a time, and the helpers
 * that name and echo keys. The second argument of decode says whether more input may still arrive:
 * if it may, the start of a sequence gives used 0 so the caller reads on; if not, whatever is
 * there ends as one key. Each result reports how many bytes it took, so the caller drops those
 * bytes and decodes the rest on the next call. One table of sequences feeds three parameterized
 * tests, and plain tests cover a lone Esc, cut-off sequences, the length limit, terminfo strings,
 * names and malformed UTF-8.
 */
#include "platform/keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

using platform::Key;
using platform::KeyDecoder;
using platform::KeyId;

// One table row, where bytes must hold exactly one key and nothing after it.
struct SequenceCase {
  std::string bytes;  // one key, as a terminal sends it
  std::string echo;   // what the key pause shows for it
  // The value is_function_key must return for the decoded key.
  bool function;      // a key the pause ignores
};

// GoogleTest calls this to print a parameter in failure messages. Esc and other unprintable bytes
// are written as text so raw control bytes cannot garble the log, and std::dec is restored after
// each hex byte because std::hex stays set on the stream.
void PrintTo(const SequenceCase& c, std::ostream* os) {
  for (unsigned char b : c.bytes) {
    if (b == 27) *os << "ESC";
    else if (b < 32 || b >= 127) *os << "\\x" << std::hex << int(b) << std::dec;
    else *os << b;
  }
  *os << " -> " << c.echo;
}

class KeySequenceTest : public ::testing::TestWithParam<SequenceCase> {};

// With nothing more to come, the decoder must take the whole string as one key, so used equals the
// string's size.
TEST_P(KeySequenceTest, DecodesToOneKeyWithItsEcho) {
  const SequenceCase& c = GetParam();
  const KeyDecoder decoder;
  const auto decoded = decoder.decode(c.bytes, false);
  EXPECT_EQ(decoded.used, c.bytes.size());
  EXPECT_EQ(platform::key_echo(decoded.key), c.echo);
  EXPECT_EQ(platform::is_function_key(decoded.key), c.function);
}

// Each proper prefix, with more input still possible, must give used 0. For example, "\x1b[15~" is
// checked at lengths 1 to 4, so a partly read key is never reported early.
TEST_P(KeySequenceTest, EveryBeginningWaitsForTheRest) {
  const std::string& bytes = GetParam().bytes;
  if (bytes.size() == 1) GTEST_SKIP() << "a key of one byte has no beginning to wait on";
  const KeyDecoder decoder;
  for (std::size_t n = 1; n < bytes.size(); ++n) {
    EXPECT_EQ(decoder.decode(bytes.substr(0, n), true).used, 0u) << n << " bytes";
  }
}

// Ctrl+A is appended as the next key, and the decoder must stop exactly at the end of the first
// key and leave that byte for the next call.
TEST_P(KeySequenceTest, TheNextKeyStaysForTheNextRead) {
  const SequenceCase& c = GetParam();
  const KeyDecoder decoder;
  const auto decoded = decoder.decode(c.bytes + "\x01", true);
  EXPECT_EQ(decoded.used, c.bytes.size());
  EXPECT_EQ(platform::key_echo(decoded.key), c.echo);
}

// An empty echo means the key ends the pause but shows nothing. Different byte forms can map to
// the same echo, such as the ";3" and ";9" modifier forms, which both give Alt+F1.
INSTANTIATE_TEST_SUITE_P(
    Terminals, KeySequenceTest,
    ::testing::Values(
        // xterm, tmux, screen, VTE
        SequenceCase{"\x1bOP", "F1", true}, SequenceCase{"\x1bOS", "F4", true},
        SequenceCase{"\x1b[15~", "F5", true}, SequenceCase{"\x1b[17~", "F6", true},
        SequenceCase{"\x1b[21~", "F10", true}, SequenceCase{"\x1b[23~", "F11", true},
        SequenceCase{"\x1b[24~", "F12", true}, SequenceCase{"\x1b[29~", "F16", true},
        SequenceCase{"\x1b[31~", "F17", true}, SequenceCase{"\x1b[34~", "F20", true},
        SequenceCase{"\x1b[1;2Q", "Shift+F2", true}, SequenceCase{"\x1b[1;5R", "Ctrl+F3", true},
        SequenceCase{"\x1b[1;3P", "Alt+F1", true}, SequenceCase{"\x1b[15;2~", "Shift+F5", true},
        SequenceCase{"\x1b[24;5~", "Ctrl+F12", true}, SequenceCase{"\x1b[34;3~", "Alt+F20", true},
        SequenceCase{"\x1b[1;6S", "Ctrl+Shift+F4", true}, SequenceCase{"\x1b[1;9P", "Alt+F1", true},
        SequenceCase{"\x1bO2Q", "Shift+F2", true},  // older xterms
        // rxvt and the Linux console
        SequenceCase{"\x1b[11~", "F1", true}, SequenceCase{"\x1b[14~", "F4", true},
        SequenceCase{"\x1b[23$", "Shift+F11", true}, SequenceCase{"\x1b[11^", "Ctrl+F1", true},
        SequenceCase{"\x1b[12@", "Ctrl+Shift+F2", true}, SequenceCase{"\x1b[[A", "F1", true},
        SequenceCase{"\x1b[[E", "F5", true},
        // editing and cursor keys
        SequenceCase{"\x1b[2~", "Insert", false}, SequenceCase{"\x1b[3~", "Delete", false},
        SequenceCase{"\x1b[1~", "Home", false}, SequenceCase{"\x1b[4~", "End", false},
        SequenceCase{"\x1b[7~", "Home", false}, SequenceCase{"\x1b[8~", "End", false},
        SequenceCase{"\x1b[H", "Home", false}, SequenceCase{"\x1bOF", "End", false},
        SequenceCase{"\x1b[5~", "PageUp", false}, SequenceCase{"\x1b[6~", "PageDown", false},
        SequenceCase{"\x1b[A", "CursorUp", false}, SequenceCase{"\x1bOB", "CursorDown", false},
        SequenceCase{"\x1b[C", "CursorRight", false}, SequenceCase{"\x1bOD", "CursorLeft", false},
        SequenceCase{"\x1b[1;5D", "Ctrl+CursorLeft", false},
        SequenceCase{"\x1b[3;2~", "Shift+Delete", false}, SequenceCase{"\x1b[Z", "Shift+Tab", false},
        SequenceCase{"\x1bOM", "Return", false},
        // single bytes
        SequenceCase{"\r", "Return", false}, SequenceCase{"\x1b", "Escape", false},
        SequenceCase{" ", "Space", false}, SequenceCase{"\x7f", "BackSpace", false},
        SequenceCase{"\b", "BackSpace", false}, SequenceCase{"\t", "Tab", false},
        SequenceCase{"a", "a", false}, SequenceCase{"A", "A", false}, SequenceCase{"&", "&", false},
        SequenceCase{"\x01", "Ctrl+A", false}, SequenceCase{"\n", "Ctrl+J", false},
        SequenceCase{"\x1a", "Ctrl+Z", false}, SequenceCase{"\xe9", "\xe9", false},
        SequenceCase{"\xfe", "\xfe", false}, SequenceCase{"\xff", "", false},
        // Alt sends Esc first
        SequenceCase{"\x1b" "a", "Alt+A", false}, SequenceCase{"\x1bz", "Alt+Z", false},
        SequenceCase{"\x1bQ", "Alt+Q", false}, SequenceCase{"\x1b\r", "Alt+Return", false},
        // UTF-8: one key, shown when its code is from 1 to 254
        SequenceCase{"\xc3\xa9", "\xc3\xa9", false}, SequenceCase{"\xc3\xbe", "\xc3\xbe", false},
        SequenceCase{"\xc3\xbf", "", false}, SequenceCase{"\xe2\x82\xac", "", false},
        SequenceCase{"\xf0\x9f\x99\x82", "", false},
        // keys that have neither a name nor a character end the pause unseen
        SequenceCase{"\x1b[99~", "", false}, SequenceCase{"\x1b[?1;2c", "", false},
        SequenceCase{"\x1b[[Z", "", false}));

// A lone Esc waits while more may follow, and becomes Escape only when decode is told nothing else
// will come.
TEST(KeyDecoderTest, EscAloneIsEscapeOnceNothingFollows) {
  const KeyDecoder decoder;
  EXPECT_EQ(decoder.decode("\x1b", true).used, 0u);
  const auto lone = decoder.decode("\x1b", false);
  EXPECT_EQ(lone.used, 1u);
  EXPECT_EQ(lone.key.id, KeyId::escape);
  // Esc pressed before a cursor key: two keys.
  const auto first = decoder.decode("\x1b\x1b[A", true);
  EXPECT_EQ(first.used, 1u);
  EXPECT_EQ(first.key.id, KeyId::escape);
  EXPECT_EQ(platform::key_name(decoder.decode("\x1b[A", true).key), "CursorUp");
}

// With no more input coming, the two-byte starts "\x1b[" and "\x1bO" are read as Alt with that
// character rather than being thrown away.
TEST(KeyDecoderTest, ASequenceCutShortEndsAsOneKey) {
  const KeyDecoder decoder;
  // Alt with '[' or 'O' when nothing follows in time.
  EXPECT_EQ(platform::key_echo(decoder.decode("\x1b[", false).key), "Alt+[");
  EXPECT_EQ(platform::key_echo(decoder.decode("\x1bO", false).key), "Alt+O");
  // A sequence cut off after its parameters ends as one unknown key that still uses all 4 bytes.
  const auto cut = decoder.decode("\x1b[1;", false);
  EXPECT_EQ(cut.used, 4u);
  EXPECT_EQ(cut.key.id, KeyId::unknown);
  // A control byte breaks a sequence off and stays a key of its own.
  const auto broken = decoder.decode("\x1b[1\r", true);
  EXPECT_EQ(broken.used, 3u);
  EXPECT_EQ(broken.key.id, KeyId::unknown);
  // A lead byte without a continuation byte is taken alone, and the "a" stays for the next read.
  EXPECT_EQ(decoder.decode("\xc3" "a", true).used, 1u);  // no UTF-8 continuation
}

// The input is a sequence of 102 bytes with no end. For every length from kMaxSequence upward, the
// decoder must stop at exactly kMaxSequence bytes even though more input may come, so it never
// waits forever. ASSERT stops at the first wrong length.
TEST(KeyDecoderTest, NoSequenceHoldsMoreThanTheLimit) {
  const KeyDecoder decoder;
  const std::string endless = "\x1b[" + std::string(100, '1');
  for (std::size_t n = KeyDecoder::kMaxSequence; n <= endless.size(); ++n) {
    const auto decoded = decoder.decode(endless.substr(0, n), true);
    ASSERT_EQ(decoded.used, KeyDecoder::kMaxSequence) << n;
    EXPECT_EQ(decoded.key.id, KeyId::unknown);
  }
  // Overlong numbers are capped, not overflowed.
  EXPECT_EQ(decoder.decode("\x1b[99999999999999999999~", false).key.id, KeyId::unknown);
}

// Byte 3 gives the abort key with an empty echo, both through the decoder and through
// key_from_byte.
TEST(KeyDecoderTest, CtrlCIsTheAbortKey) {
  const KeyDecoder decoder;
  EXPECT_EQ(decoder.decode("\x03", true).key.id, KeyId::abort);
  EXPECT_EQ(platform::key_echo(platform::key(KeyId::abort)), "");
  EXPECT_EQ(platform::key_from_byte(3).id, KeyId::abort);
}

TEST(KeyDecoderTest, TerminfoStringsCountWhereTheXtermFormsDoNot) {
  // A decoder built from terminfo pairs of a string and a key.
  const KeyDecoder decoder({
      {"\x1b[M", platform::function_key(1)},      // the SCO console's F1
      {"\x1b[1;2P", platform::function_key(13)},  // xterm's entry for Shift+F1
      {"\x1b\x1bZz", platform::key(KeyId::home)},
      {"\x7f", platform::function_key(2)},        // not a sequence: not taken
  });
  EXPECT_EQ(platform::key_echo(decoder.decode("\x1b[M", true).key), "F1");
  // The terminfo entry names F13, but the built-in xterm reading of these bytes wins and gives
  // Shift+F1.
  EXPECT_EQ(platform::key_echo(decoder.decode("\x1b[1;2P", true).key), "Shift+F1");
  // A prefix of a terminfo string waits for more input, just like a built-in sequence does.
  EXPECT_EQ(decoder.decode("\x1b\x1bZ", true).used, 0u);
  const auto home = decoder.decode("\x1b\x1bZz", true);
  EXPECT_EQ(home.used, 4u);
  EXPECT_EQ(platform::key_echo(home.key), "Home");
  // Told that nothing follows, the cut-off terminfo string gives only its first Esc as Escape.
  EXPECT_EQ(decoder.decode("\x1b\x1bZ", false).key.id, KeyId::escape);
  // The single-byte entry is ignored, so 0x7f keeps its built-in BackSpace.
  EXPECT_EQ(platform::key_echo(decoder.decode("\x7f", true).key), "BackSpace");
}

// Function keys F1 to F20 each get a name with every modifier, but number 21 is not a function
// key.
TEST(KeyNameTest, EveryFunctionKeyWithEachModifierHasItsName) {
  for (int n = 1; n <= 20; ++n) {
    const std::string f = "F" + std::to_string(n);
    EXPECT_EQ(platform::key_name(platform::function_key(n)), f);
    EXPECT_EQ(platform::key_name(platform::function_key(n, platform::kShift)), "Shift+" + f);
    EXPECT_EQ(platform::key_name(platform::function_key(n, platform::kCtrl)), "Ctrl+" + f);
    EXPECT_EQ(platform::key_name(platform::function_key(n, platform::kAlt)), "Alt+" + f);
    EXPECT_TRUE(platform::is_function_key(platform::function_key(n, platform::kAlt)));
  }
  EXPECT_FALSE(platform::is_function_key(platform::function_key(21)));
}

TEST(KeyNameTest, AltWithEachLetterIsNamedByTheCapital) {
  const KeyDecoder decoder;
  for (char c = 'a'; c <= 'z'; ++c) {
    const std::string upper(1, static_cast<char>(c - 'a' + 'A'));
    // Esc followed by a lowercase letter is named Alt plus the capital letter.
    EXPECT_EQ(platform::key_name(decoder.decode(std::string("\x1b") + c, true).key), "Alt+" + upper);
    // A plain letter has an empty key_name, although the table shows its key_echo is the letter
    // itself.
    EXPECT_EQ(platform::key_name(decoder.decode(std::string(1, c), true).key), "");
  }
}

// key_from_byte reads input that is not a terminal, so it never waits for a sequence. Every byte
// from 0 to 255 must map to a real key that is neither none, unknown nor a function key.
TEST(KeyNameTest, EveryByteOfAnInputThatIsNoTerminalIsOneKey) {
  for (int b = 0; b < 256; ++b) {
    const Key key = platform::key_from_byte(static_cast<unsigned char>(b));
    EXPECT_NE(key.id, KeyId::none) << b;
    EXPECT_NE(key.id, KeyId::unknown) << b;
    EXPECT_FALSE(platform::is_function_key(key)) << b;
    // Printable ASCII from '!' to '~' echoes as itself. Space (32) is left out because the table
    // shows it echoes as "Space".
    if (b >= 33 && b <= 126) {
      EXPECT_EQ(platform::key_echo(key), std::string(1, static_cast<char>(b)));
    }
  }
  EXPECT_EQ(platform::key_echo(platform::key_from_byte(27)), "Escape");
  EXPECT_EQ(platform::key_echo(platform::key_from_byte('\r')), "Return");
}

TEST(KeyCapabilityTest, EachTerminalKeyStringIsTheKeyItNames) {
  // Each capability listed here must be present and mapped to the key its name stands for; ASSERT
  // stops if a name is missing.
  const auto capabilities = platform::key_capabilities();
  const std::pair<std::string, std::string> expected[] = {
      {"kf1", "F1"},         {"kf2", "F2"},         {"kf20", "F20"},        {"khome", "Home"},
      {"kend", "End"},       {"kich1", "Insert"},   {"kdch1", "Delete"},    {"kpp", "PageUp"},
      {"knp", "PageDown"},   {"kcuu1", "CursorUp"}, {"kcud1", "CursorDown"}, {"kcub1", "CursorLeft"},
      {"kcuf1", "CursorRight"}, {"kbs", "BackSpace"}};
  for (const auto& [name, echo] : expected) {
    const auto found = std::find_if(capabilities.begin(), capabilities.end(),
                                    [&](const auto& c) { return c.name == name; });
    ASSERT_NE(found, capabilities.end()) << name;
    EXPECT_EQ(platform::key_echo(found->key), echo) << name;
  }
}

// Overlong forms, surrogates and codes beyond U+10FFFF are no characters:
// their first byte is a key of its own.
TEST(KeyDecoderTest, MalformedUtf8IsReadAByteAtATime) {
  const KeyDecoder decoder;
  // Each std::string is built from the literal, so it copies the bytes up to the first NUL. Each
  // input must take exactly one byte and echo that byte alone.
  for (const std::string bytes : {"\xc0\xaf", "\xe0\x80\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
    const auto decoded = decoder.decode(bytes, true);
    EXPECT_EQ(decoded.used, 1u) << platform::key_echo(decoded.key);
    EXPECT_EQ(platform::key_echo(decoded.key), bytes.substr(0, 1));
  }
}

}  // namespace
