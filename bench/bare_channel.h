// The bench's bare command channel, UI side: its own web context (loading only the
// bare extension), its own window and view, and a handler that answers at once.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace corvale::bench {

// Commands the bare handler knows, mirroring the product loads:
//   "tiny"   -> null
//   "up"     -> the raw body's byte count
//   "down"   -> `chunk_bytes` bytes
//   "report" -> null, after handing the JSON body to `on_report`
// A failed load or a lost web process is reported as {"error": "..."}.
class BareChannel {
 public:
  using ReportHandler = std::function<void(const nlohmann::json& report)>;

  // Call after GTK is initialised, on the main thread.
  BareChannel(const std::string& extension_dir, const std::string& url, std::size_t chunk_bytes,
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
