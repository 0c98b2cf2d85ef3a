// A call's JSON text as the bridge carries it, read and then taken apart by every
// command's argument rules (the rows of the wired application).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/json_args.h"
#include "bridge/dispatch.h"
#include "fake/fake_platform.h"
#include "fuzz_check.h"
#include "app/lib.h"

namespace corvale::testing {

// The target only reads the rows, on one thread; a main-thread-only call of the fakes from
// another thread would stop the run there.
void report_off_main_call(std::string_view call) {
  std::fprintf(stderr, "%.*s was called off the main thread\n", static_cast<int>(call.size()), call.data());
  std::abort();
}

}  // namespace corvale::testing

namespace {

const std::vector<corvale::CommandRow>& command_rows() {
  static corvale::AppContext context = corvale::build_generated_context().value();
  static corvale::testing::FakePlatform platform;
  static corvale::Runtime runtime(1);
  static corvale::Application app(context, platform.platform(), runtime);
  return app.dispatcher().rows();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  corvale::Json parsed = corvale::parse_call_json(text);
  if (parsed.is_discarded()) return 0;
  // Whatever was read can be written again: every string in it is well-formed UTF-8.
  (void)parsed.dump();

  corvale::CommandCall call;
  call.body = std::move(parsed);
  for (const corvale::CommandRow& row : command_rows()) {
    auto taken = corvale::take_arguments(row, call);
    if (taken) (void)taken.value().dump();
  }
  return 0;
}
