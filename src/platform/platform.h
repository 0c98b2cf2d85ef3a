// The narrow seam between the application's logic and the desktop platform.
//
// The logic (commands, policies, start-up) talks only to these interfaces. The GTK and
// WebKitGTK implementation lives in platform/gtk; tests use the fake in tests/fake.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace corvale {

// One window and its one web view.
//
// Requests (show, focus, navigate, evaluate...) are made on the main thread only; other
// threads post them with Platform::post_to_main. A task may still hold a window after it
// was closed: every request on such a window fails quietly.
class AppWindow {
 public:
  virtual ~AppWindow() = default;

  virtual const std::string& label() const = 0;

  // The main frame's committed URL ("the current page address"); any thread. Nothing
  // when the window is gone or no page has been committed yet.
  virtual std::optional<std::string> current_url() const = 0;

  virtual bool show() = 0;
  virtual bool unminimize() = 0;
  virtual bool set_focus() = 0;
  virtual bool navigate(const std::string& url) = 0;
  virtual bool evaluate_script(const std::string& script) = 0;
};

// What the application logic needs of the desktop around it.
class Platform {
 public:
  virtual ~Platform() = default;

  // The window with this label, if it exists. Main thread only.
  virtual std::shared_ptr<AppWindow> find_window(std::string_view label) = 0;

  // Runs fn on the main thread later. Any thread. False when the event loop has ended.
  virtual bool post_to_main(std::function<void()> fn) = 0;

  // Hands a URI to the system's default handler (browser, mail client, file opener),
  // without a shell. Any thread.
  virtual Status launch_default_for_uri(const std::string& uri) = 0;
};

}  // namespace corvale
