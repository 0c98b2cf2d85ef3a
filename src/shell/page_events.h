// The page events that the native side raises in a window's page, in one list, each with who
// listens for it. Raisers take the names from here; a unit test (PageContract) checks that
// every event meant for the app's own scripts has a listener in app-shell/.
#pragma once

#include <array>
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

namespace page_events {

// The close protocol asks the desktop panels to confirm.
inline constexpr PageEvent kConfirmClose{"corvale:confirm-close", PageEventListener::app_shell};
// The app menu's actions.
inline constexpr PageEvent kOpenDownloads{"corvale:open-downloads", PageEventListener::app_shell};
inline constexpr PageEvent kOpenAbout{"corvale:open-about", PageEventListener::app_shell};
inline constexpr PageEvent kOpenUpdates{"corvale:open-updates", PageEventListener::app_shell};
inline constexpr PageEvent kOpenCookiePreferences{"corvale:open-cookie-preferences", PageEventListener::hosted_page};
// The global shortcuts' actions.
inline constexpr PageEvent kQuickDrop{"corvale:quick-drop", PageEventListener::hosted_page};
inline constexpr PageEvent kOpenMini{"corvale:open-mini", PageEventListener::app_shell};
inline constexpr PageEvent kOfferCapture{"corvale:offer-capture", PageEventListener::app_shell};
inline constexpr PageEvent kToggleFocus{"corvale:toggle-focus", PageEventListener::app_shell};
// Files handed over by the file manager wait in the queue.
inline constexpr PageEvent kIncomingFile{"corvale:incoming-file", PageEventListener::app_shell};
// The mini tools window's close waits for its page's answer.
inline constexpr PageEvent kMiniConfirmClose{"corvale:mini-confirm-close", PageEventListener::app_shell};

}  // namespace page_events

inline constexpr std::array kNativePageEvents = {
    page_events::kConfirmClose, page_events::kOpenDownloads,   page_events::kOpenAbout,
    page_events::kOpenUpdates,  page_events::kOpenCookiePreferences, page_events::kQuickDrop,
    page_events::kOpenMini,     page_events::kOfferCapture,    page_events::kToggleFocus,
    page_events::kIncomingFile, page_events::kMiniConfirmClose,
};

// The one-line script that raises `event` in a page, a plain Event on window:
// window.dispatchEvent(new Event('NAME')), the name between two `quote`s.
inline std::string page_event_script(const PageEvent& event, char quote = '\'') {
  std::string script = "window.dispatchEvent(new Event(";
  script += quote;
  script += event.name;
  script += quote;
  return script + "))";
}

}  // namespace corvale
