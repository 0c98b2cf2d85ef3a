#include "navigation_guard.h"

#include "bridge/wire.h"
#include "backend/gtk/glib_ptr.h"
#include "link_guard.h"
#include "shell/url_policy.h"

namespace corvale::webext {

namespace {

bool equal(const char* a, const char* b) {
  return a != nullptr && b != nullptr && std::string_view(a) == b;
}

// WebKit sets Sec-Fetch-Dest (pages cannot forge it), but only for https and loopback
// addresses. Without it, the main frame's pending document is the page's address; a
// redirect hop is matched on the address it was redirected from, or the one it goes to.
bool is_main_document_request(WebKitWebPage* page, WebKitURIRequest* request,
                              WebKitURIResponse* redirected_response) {
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request)) {
    if (const char* destination = soup_message_headers_get_one(headers, "Sec-Fetch-Dest")) {
      return std::string_view(destination) == "document";
    }
  }
  const char* page_uri = webkit_web_page_get_uri(page);
  if (equal(page_uri, webkit_uri_request_get_uri(request))) return true;
  return redirected_response != nullptr &&
         equal(page_uri, webkit_uri_response_get_uri(redirected_response));
}

// The host's site as far as the service's hosts go: the name without a leading "www.".
std::string_view site_of(const std::string& host) {
  std::string_view name = host;
  if (name.starts_with("www.")) name.remove_prefix(4);
  return name;
}

// Whether the page now in the main frame, had it asked for `target` itself, would have
// been of the same site as the target (Sec-Fetch-Site "same-origin" or "same-site").
bool same_site_as_page(const char* page_uri, const Url& target) {
  auto page = page_uri != nullptr ? parse_url(page_uri) : std::nullopt;
  if (!page || page->scheme != target.scheme || !page->host || !target.host) return false;
  return site_of(*page->host) == site_of(*target.host);
}

// A top-level navigation that another site started: the engine says the request comes
// from another site (Sec-Fetch-Site, which pages cannot forge) while the page itself is
// of the target's site. That is a frame of another site setting top.location or following
// a target=_top link. Redirect hops carry the sites of the whole chain and are not judged.
bool started_by_another_site(WebKitWebPage* page, WebKitURIRequest* request, const char* uri,
                             WebKitURIResponse* redirected_response) {
  if (redirected_response != nullptr) return false;
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* site = headers != nullptr ? soup_message_headers_get_one(headers, "Sec-Fetch-Site") : nullptr;
  if (site == nullptr || std::string_view(site) != "cross-site") return false;
  auto target = parse_url(uri);
  return target && same_site_as_page(main_frame_address(page).c_str(), *target);
}

// Refusing by returning TRUE would commit about:blank; a request to a scheme nobody
// serves fails instead, and the UI process's load-failed handler takes it from there.
// Another site's frame may move the main window only with a user's activation.
gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected_response, gpointer user_data) {
  const auto role = *static_cast<const ContextRole*>(user_data);
  if (!is_main_document_request(page, request, redirected_response)) return FALSE;
  const char* uri = webkit_uri_request_get_uri(request);
  if (uri != nullptr && main_document_allowed(role, uri) &&
      !(started_by_another_site(page, request, uri, redirected_response) && !main_frame_has_activation(page))) {
    return FALSE;
  }
  webkit_uri_request_set_uri(request, blocked_uri(uri != nullptr ? uri : "").c_str());
  return FALSE;
}

void delete_role(gpointer role, GClosure*) { delete static_cast<ContextRole*>(role); }

}  // namespace

ContextRole parse_context_role(std::string_view text) {
  if (text == wire::kRoleMain) return ContextRole::main;
  if (text == wire::kRoleMiniTools) return ContextRole::mini_tools;
  return ContextRole::unrecognized;
}

bool main_document_allowed(ContextRole role, std::string_view uri) {
  switch (role) {
    case ContextRole::main:
      try {
        return decide_main_navigation(uri) == NavigationDecision::allow;
      } catch (...) {
        return false;  // a signal handler must not throw; refusing is the safe answer
      }
    case ContextRole::mini_tools:
      try {
        auto url = parse_url(uri);
        return url && is_mini_tools_url(*url);
      } catch (...) {
        return false;
      }
    case ContextRole::unrecognized:
      return false;
  }
  return false;
}

std::string blocked_uri(const char* original_uri) {
  GCharPtr escaped{g_uri_escape_string(original_uri, nullptr, FALSE)};
  std::string result{wire::kBlockedScheme};
  result += ':';
  result += escaped.get();
  return result;
}

void guard_main_frame_navigation(WebKitWebPage* page, ContextRole role) {
  g_signal_connect_data(page, "send-request", reinterpret_cast<GCallback>(&on_send_request),
                        new ContextRole(role), &delete_role, G_CONNECT_DEFAULT);
}

}  // namespace corvale::webext
