// The names both ends of the command bridge agree on: the web-process extension (webext/)
// and the UI process (backend/gtk). Plain constants, no dependencies, so the extension
// can include it.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace corvale::wire {

// The page's global object that carries invoke().
inline constexpr std::string_view kBridgeGlobal = "__CORVALE_BRIDGE__";

// The extension's library file, looked up by the UI process before WebKit loads it.
inline constexpr std::string_view kExtensionLibrary = "libcorvale-bridge.so";

// A call, web process to UI process: a WebKitUserMessage of this name with parameters
// (s command, s frame_uri, v body, a{ss} headers); body is <s json> or <ay bytes>.
inline constexpr std::string_view kInvokeMessage = "corvale-invoke";
inline constexpr std::string_view kInvokeParameters = "(ssva{ss})";

// The most a call may carry, arguments and headers together: well above the largest call
// the pages make (a note of 64,000 characters, each written as a six-byte escape). A larger
// call is refused in the web process before it crosses, so the app never holds or reads
// it; the app refuses one that reaches it all the same.
inline constexpr std::size_t kMaxCallBytes = std::size_t{1} << 20;

// The refusal of a call over kMaxCallBytes, in the form of the argument refusals
// (`payload` is the bridge's own name for a call's arguments).
inline std::string oversized_call_refusal(std::string_view command, std::size_t bytes) {
  return "invalid args `payload` for command `" + std::string(command) + "`: a call of " + std::to_string(bytes) +
         " bytes is larger than the " + std::to_string(kMaxCallBytes) + " bytes a call may carry";
}

// The reply, one per call: a message of one of these names.
inline constexpr std::string_view kReplyJson = "json";    // (s) the value as JSON text
inline constexpr std::string_view kReplyBytes = "bytes";  // (ay) raw bytes
inline constexpr std::string_view kReplyError = "error";  // (s) the sentence

// The page's shared ring (bridge/shared_ring.h), through which large bodies cross.
//
// The ring, sent once per page before the first call that uses it: a message of this
// name with parameters (t ring_id, u slots, u slot_bytes) and the ring's memfd as the
// one descriptor of its fd list. Sent without a reply.
inline constexpr std::string_view kRingMessage = "corvale-ring";
inline constexpr std::string_view kRingParameters = "(tuu)";
// A call that borrows one slot of its page's ring until it is answered: parameters
// (s command, s frame_uri, v body, a{ss} headers, t ring_id, u slot). The body is as for
// kInvokeMessage, or <u length>: the first `length` bytes of the slot.
inline constexpr std::string_view kInvokeSlotMessage = "corvale-invoke-slot";
inline constexpr std::string_view kInvokeSlotParameters = "(ssva{ss}tu)";
// The reply of such a call may also be this: (u length), the raw reply standing in the
// first `length` bytes of the call's slot.
inline constexpr std::string_view kReplySlotBytes = "slot-bytes";
// Commands that answer raw bytes: their calls borrow a slot for the answer.
inline constexpr std::array<std::string_view, 1> kBytesReplyCommands = {"desktop_incoming_chunk"};

// The web context's role, the extension's initialization user data (a string).
inline constexpr std::string_view kRoleMain = "main";
inline constexpr std::string_view kRoleMiniTools = "mini-tools";

// The app-local scheme of the application's own pages, and the one page of the mini
// tools window.
inline constexpr std::string_view kAppScheme = "corvale";
inline constexpr std::string_view kMiniToolsPageUri = "corvale://localhost/mini-tools.html";

// A refused main-frame request is rewritten to this scheme, followed by ":" and the
// escaped original address; the UI process's load-failed handler reads it back.
inline constexpr std::string_view kBlockedScheme = "corvale-blocked";

// A link or form submission that the page's link guard cancelled before it started:
// (s url, b gesture), web process to UI process, no reply. gesture: the main frame's
// document had a user's transient activation.
inline constexpr std::string_view kRefusedNavigationMessage = "corvale-refused-navigation";
inline constexpr std::string_view kRefusedNavigationParameters = "(sb)";

}  // namespace corvale::wire
