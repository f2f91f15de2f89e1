// hold_open FILE: holds FILE open as viewers, indexers and virus scanners
// do, reading and letting others read and write it but not delete or move
// it. Says "held" once it has the file, and lets go when its standard input
// ends. A Windows program: the end-to-end tests start it under wine beside
// the exe they test (tests/e2e/held_open_test.cpp).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>

namespace {

// A test that dies before it closes our input must not leave the file held
// for good.
constexpr DWORD kTimeLimit = 60 * 1000;  // milliseconds

// On a thread of its own, so the wait for the end of input can have a limit.
DWORD WINAPI read_to_end(void*) {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  char buffer[256];
  DWORD got = 0;
  while (::ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hold_open FILE\n");
    return 2;
  }
  HANDLE file = ::CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold_open: cannot open '%s': error %lu\n", argv[1],
                 static_cast<unsigned long>(::GetLastError()));
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  HANDLE reader = ::CreateThread(nullptr, 0, read_to_end, nullptr, 0, nullptr);
  const DWORD waited = reader != nullptr ? ::WaitForSingleObject(reader, kTimeLimit) : WAIT_FAILED;
  ::CloseHandle(file);
  // Letting go before being told would make a test pass that should not.
  if (waited != WAIT_OBJECT_0) {
    std::fprintf(stderr, "hold_open: let go of '%s' %s\n", argv[1],
                 waited == WAIT_TIMEOUT ? "after 60 s without the end of input"
                                        : "without waiting: no thread to read input");
    return 3;
  }
  return 0;
}
