// Cost of answering one request on the app-local origin: lookup, Brotli decompression,
// nonce filling and policy composition, as the scheme handler does per request.
// Usage: bench_assets [iterations]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "access/app_context.h"
#include "pages/assets.h"

namespace {

// Runs five rounds of `iterations` requests each and returns the middle round's average in
// microseconds per request: sorted, five rounds put the median at index 2, so one slow round (a
// cold first pass, say) does not move the result.
double median_us_per_request(const corvale::AppContext& context, const char* target, int iterations) {
  std::vector<double> rounds;
  // The body sizes are summed and read once at the end, so the served bodies count as used and
  // their work is not optimised away; the blank line prints only when every body was empty.
  std::size_t sink = 0;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i) {
      auto served = corvale::serve_app_asset(context, target);
      // Any failed request ends the whole run with status 1, naming the target and the error.
      if (!served) {
        std::fprintf(stderr, "%s: %s\n", target, served.error().c_str());
        std::exit(1);
      }
      sink += served.value().body.size();
    }
    const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
    rounds.push_back(elapsed.count() / iterations);
  }
  std::sort(rounds.begin(), rounds.end());
  if (sink == 0) std::puts("");
  return rounds[rounds.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // A count that atoi reads as 0 or less becomes 1, so the per-round division never divides by
  // zero; without an argument, 2000.
  const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  auto context = corvale::build_generated_context();
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return 1;
  }
  std::printf("%-20s %10s %10s %12s\n", "request", "bytes", "packed", "us/request");
  for (const char* target : {"/", "/recovery.html", "/startup.js", "/startup.css", "/icon.png", "/ui.js"}) {
    // The table entry the target resolves to, for its uncompressed and packed sizes in the row.
    const auto* asset = corvale::embedded_asset_table().resolve(target);
    std::printf("%-20s %10zu %10zu %12.2f\n", target, asset->size, asset->compressed.size(),
                median_us_per_request(context.value(), target, iterations));
  }
  return 0;
}
