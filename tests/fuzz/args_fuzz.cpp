// A call's JSON text as the bridge carries it, read and then taken apart by every
// command's argument rules.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dispatch.h"
#include "fuzz_check.h"
#include "json_args.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  corvale::Json parsed = corvale::parse_call_json(text);
  if (parsed.is_discarded()) return 0;
  // Whatever was read can be written again: every string in it is well-formed UTF-8.
  (void)parsed.dump();

  corvale::CommandCall call;
  call.body = std::move(parsed);
  for (const corvale::CommandSpec& spec : corvale::command_specs()) {
    auto taken = corvale::take_arguments(spec, call);
    if (taken) (void)taken.value().dump();
  }
  return 0;
}
