// The page events that the native side raises in a window's page, in one list, each with who
// listens for it. A raise names an event of the list (`NativePageEvent`), so an event left out
// of it does not compile; a unit test (PageContract) checks that every event meant for the
// app's own scripts has a listener in app-shell/, and that every event a script of app-shell/
// listens for is raised: by this list, by a script of app-shell/, or by the hosted page
// (kHostedPageRaises).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace corvale {

// Who handles a native page event: a script of the app's own front-end folder (the page
// scripts of the main window, the mini tools page), or the hosted service's page.
enum class PageEventListener { app_shell, hosted_page };

struct PageEvent {
  std::string_view name;
  PageEventListener listener;
};

inline constexpr auto kNativePageEvents = std::to_array<PageEvent>({
    // The close protocol asks the desktop panels to confirm.
    {"corvale:confirm-close", PageEventListener::app_shell},
    // The app menu's actions.
    {"corvale:open-downloads", PageEventListener::app_shell},
    {"corvale:open-about", PageEventListener::app_shell},
    {"corvale:open-updates", PageEventListener::app_shell},
    {"corvale:open-cookie-preferences", PageEventListener::hosted_page},
    // The global shortcuts' actions.
    {"corvale:quick-drop", PageEventListener::hosted_page},
    {"corvale:open-mini", PageEventListener::app_shell},
    {"corvale:offer-capture", PageEventListener::app_shell},
    {"corvale:toggle-focus", PageEventListener::app_shell},
    // Files handed over by the file manager wait in the queue.
    {"corvale:incoming-file", PageEventListener::app_shell},
    // The mini tools window's close waits for its page's answer.
    {"corvale:mini-confirm-close", PageEventListener::app_shell},
});

// The events the hosted service's page raises for the app's own scripts, which listen for
// them; neither the native side nor a script of app-shell/ raises them.
inline constexpr auto kHostedPageRaises = std::to_array<std::string_view>({
    // A task of a service tool changed (the workbench's task list).
    "corvale:task-update",
});

namespace page_event_detail {
// Not constexpr: reached while naming an event, it makes the name not compile.
void page_event_not_in_kNativePageEvents();
}  // namespace page_event_detail

// An event of kNativePageEvents, named at compile time.
class NativePageEvent {
 public:
  consteval explicit NativePageEvent(std::string_view name) : index_(index_of(name)) {}

  constexpr const PageEvent& event() const { return kNativePageEvents[index_]; }
  constexpr std::string_view name() const { return event().name; }

 private:
  static consteval std::size_t index_of(std::string_view name) {
    for (std::size_t i = 0; i < kNativePageEvents.size(); ++i) {
      if (kNativePageEvents[i].name == name) return i;
    }
    page_event_detail::page_event_not_in_kNativePageEvents();
    return kNativePageEvents.size();
  }

  std::size_t index_;
};

namespace page_events {

inline constexpr NativePageEvent kConfirmClose{"corvale:confirm-close"};
inline constexpr NativePageEvent kOpenDownloads{"corvale:open-downloads"};
inline constexpr NativePageEvent kOpenAbout{"corvale:open-about"};
inline constexpr NativePageEvent kOpenUpdates{"corvale:open-updates"};
inline constexpr NativePageEvent kOpenCookiePreferences{"corvale:open-cookie-preferences"};
inline constexpr NativePageEvent kQuickDrop{"corvale:quick-drop"};
inline constexpr NativePageEvent kOpenMini{"corvale:open-mini"};
inline constexpr NativePageEvent kOfferCapture{"corvale:offer-capture"};
inline constexpr NativePageEvent kToggleFocus{"corvale:toggle-focus"};
inline constexpr NativePageEvent kIncomingFile{"corvale:incoming-file"};
inline constexpr NativePageEvent kMiniConfirmClose{"corvale:mini-confirm-close"};

}  // namespace page_events

// The one-line script that raises `event` in a page, a plain Event on window:
// window.dispatchEvent(new Event('NAME')), the name between two `quote`s.
inline std::string page_event_script(NativePageEvent event, char quote = '\'') {
  std::string script = "window.dispatchEvent(new Event(";
  script += quote;
  script += event.name();
  script += quote;
  return script + "))";
}

}  // namespace corvale
