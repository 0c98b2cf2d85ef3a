// Preloaded into desktop_services_check by tests/e2e/test_open_with.py (LD_PRELOAD): the
// process is killed (SIGKILL, as a crash or a power cut ends it) right after its Nth
// rename or unlink of a file in one folder, so that a change of the "Open with" entry can
// be cut at each of its writes. CORVALE_KILL_FOLDER names the folder, CORVALE_KILL_AT_WRITE
// the write (from 1). The program itself is the one built for the tests.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

std::atomic<long> writes{0};

// Counts a write to `path`, done; the one named is the last the process makes.
void after_write(const char* path) {
  const char* folder = std::getenv("CORVALE_KILL_FOLDER");
  const char* at = std::getenv("CORVALE_KILL_AT_WRITE");
  if (folder == nullptr || at == nullptr || path == nullptr) return;
  std::string_view written(path);
  if (!written.starts_with(folder) || written.size() <= std::strlen(folder) || written[std::strlen(folder)] != '/') {
    return;
  }
  if (++writes == std::strtol(at, nullptr, 10)) ::kill(::getpid(), SIGKILL);
}

template <typename Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  static const auto real = next<int (*)(const char*, const char*)>("rename");
  const int result = real(from, to);
  if (result == 0) after_write(to);
  return result;
}

extern "C" int unlink(const char* path) {
  static const auto real = next<int (*)(const char*)>("unlink");
  const int result = real(path);
  if (result == 0) after_write(path);
  return result;
}
