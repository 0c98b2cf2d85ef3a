// The bench's bare command channel, UI side: its own web context (loading only the
// bare extension), its own window and view, and a handler that answers at once.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/runtime.h"

namespace corvale::bench {

// Commands the bare handler knows, mirroring the product loads:
//   "tiny"   -> null
//   "down"   -> `chunk_bytes` bytes
//   "report" -> null, after handing the JSON body to `on_report`
// and, for the save road's counterparts (a call may borrow a slot of the page's shared
// ring, as the product's calls do; its body, or its answer, then lies there):
//   "open-file"  -> null: a new empty file to write into, in $TMPDIR
//   "write"      -> the body's byte count, once the serial writer has checked the token
//                   and offset headers as a save does and written the body, from where it
//                   lies, at that offset
//   "close-file" -> null: the file goes
// A failed load or a lost web process is reported as {"error": "..."}.
class BareChannel {
 public:
  using ReportHandler = std::function<void(const nlohmann::json& report)>;

  // Call after GTK is initialised, on the main thread.
  BareChannel(Runtime& runtime, const std::string& extension_dir, const std::string& url, std::size_t chunk_bytes,
              ReportHandler on_report);
  ~BareChannel();
  BareChannel(const BareChannel&) = delete;
  BareChannel& operator=(const BareChannel&) = delete;

  void run_script(const std::string& script);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvale::bench
