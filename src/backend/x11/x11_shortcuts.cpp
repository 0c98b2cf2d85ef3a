#include "backend/x11/x11_shortcuts.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
// The XKB protocol header names a field `explicit`, a C++ keyword.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
#define explicit explicit_field
#include <xcb/xkb.h>
#undef explicit
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

#include <array>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "backend/x11/x11_keys.h"

namespace corvale {

namespace {

template <typename T>
struct FreeReply {
  void operator()(T* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply<T>>;

// The modifier bits a key event's state can carry (Shift, Lock, Control, Mod1 to Mod5).
constexpr std::uint16_t kModifierBits = 0xff;

// A held key repeats every few tens of milliseconds after a first delay of well under a
// second. A press of a key still marked down that comes later than this is a new press
// whose release went elsewhere (another client grabbed the keyboard meanwhile).
constexpr xcb_timestamp_t kRepeatGapMs = 1500;
// Without XKB's detectable auto-repeat a held key arrives as release and press pairs
// made by one server timer: a press this close after a release is such a pair.
constexpr xcb_timestamp_t kRepeatPairMs = 2;

class XcbHotkeyGrab final : public HotkeyGrab {
 public:
  XcbHotkeyGrab(xcb_connection_t* connection, xcb_window_t root, int wake_fd)
      : connection_(connection), root_(root), wake_fd_(wake_fd) {}
  XcbHotkeyGrab(const XcbHotkeyGrab&) = delete;
  XcbHotkeyGrab& operator=(const XcbHotkeyGrab&) = delete;

  ~XcbHotkeyGrab() override {
    release();
    xcb_disconnect(connection_);
    ::close(wake_fd_);
  }

  std::optional<ShortcutFailure> grab(std::span<const ShortcutCombo> keys) override;
  std::optional<std::size_t> next_press() override;
  void release() override;

  void wake() override {
    presses_.wake();
    std::uint64_t one = 1;
    // The counter only has to become readable; a full counter is readable already.
    [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
  }

  // Held keys send KeyPress again and again; with this the server sends no KeyRelease in
  // between. Servers without XKB still get the timestamp test in on_key_release.
  void ask_for_detectable_auto_repeat() {
    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(connection_, &xcb_xkb_id);
    if (xkb == nullptr || !xkb->present) return;
    Reply<xcb_xkb_use_extension_reply_t> use(xcb_xkb_use_extension_reply(
        connection_, xcb_xkb_use_extension(connection_, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
    if (!use || !use->supported) return;
    constexpr std::uint32_t kFlag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    Reply<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(
        connection_, xcb_xkb_per_client_flags(connection_, XCB_XKB_ID_USE_CORE_KBD, kFlag, kFlag, 0, 0, 0),
        nullptr));
    detectable_repeat_ = flags && (flags->value & kFlag) != 0;
  }

 private:
  struct Grabbed {
    std::uint8_t keycode;
    std::uint16_t state;       // the state grabbed, lock variants included
    std::uint16_t base_state;  // the combination's own modifiers
    std::size_t index;
  };

  std::optional<x11::KeyboardMap> keyboard_map();
  void read_lock_and_alt_masks(const x11::KeyboardMap& keyboard);
  void ungrab(const std::vector<Grabbed>& grabs);
  void round_trip();
  void on_event(const xcb_generic_event_t& event);
  void on_key_press(const xcb_key_press_event_t& event);
  void on_key_release(const xcb_key_release_event_t& event);

  xcb_connection_t* connection_;
  xcb_window_t root_;
  int wake_fd_;
  bool detectable_repeat_ = false;
  std::vector<Grabbed> grabs_;
  std::uint16_t num_lock_mask_ = 0;
  std::uint16_t alt_mask_ = x11::kMod1Mask;
  PressQueue presses_;
  // Repeat filter, by keycode.
  std::array<bool, 256> held_{};
  std::array<xcb_timestamp_t, 256> pressed_at_{};
  std::array<std::optional<xcb_timestamp_t>, 256> released_at_{};
};

std::optional<x11::KeyboardMap> XcbHotkeyGrab::keyboard_map() {
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  std::uint8_t count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  Reply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
      connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, count), nullptr));
  if (!reply) return std::nullopt;
  const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
  int length = xcb_get_keyboard_mapping_keysyms_length(reply.get());
  x11::KeyboardMap keyboard;
  keyboard.min_keycode = setup->min_keycode;
  keyboard.per_keycode = reply->keysyms_per_keycode;
  keyboard.keysyms.assign(keysyms, keysyms + length);
  return keyboard;
}

void XcbHotkeyGrab::read_lock_and_alt_masks(const x11::KeyboardMap& keyboard) {
  Reply<xcb_get_modifier_mapping_reply_t> reply(
      xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr));
  if (!reply) return;
  std::span<const std::uint8_t> map(xcb_get_modifier_mapping_keycodes(reply.get()),
                                    static_cast<std::size_t>(xcb_get_modifier_mapping_keycodes_length(reply.get())));
  const std::uint32_t num_lock[] = {x11::kKeysymNumLock};
  const std::uint32_t alt[] = {x11::kKeysymAltL, x11::kKeysymAltR};
  num_lock_mask_ = x11::modifier_mask_for(keyboard, map, reply->keycodes_per_modifier, num_lock);
  if (std::uint16_t found = x11::modifier_mask_for(keyboard, map, reply->keycodes_per_modifier, alt)) alt_mask_ = found;
}

std::optional<ShortcutFailure> XcbHotkeyGrab::grab(std::span<const ShortcutCombo> keys) {
  auto keyboard = keyboard_map();
  if (!keyboard) return ShortcutFailure::in_use;
  read_lock_and_alt_masks(*keyboard);

  std::vector<Grabbed> planned;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto state = x11::modifier_state_for(keys[i].modifiers, alt_mask_);
    auto keysym = x11::keysym_for_virtual_key(keys[i].key);
    auto keycodes = keysym ? keyboard->keycodes_for(*keysym) : std::vector<std::uint8_t>();
    // A combination this keyboard cannot type is refused like a taken one.
    if (!state || keycodes.empty()) return ShortcutFailure::in_use;
    for (std::uint8_t keycode : keycodes) {
      for (std::uint16_t variant : x11::lock_variants(*state, num_lock_mask_)) {
        planned.push_back({keycode, variant, *state, i});
      }
    }
  }

  std::vector<xcb_void_cookie_t> cookies;
  cookies.reserve(planned.size());
  for (const Grabbed& g : planned) {
    cookies.push_back(xcb_grab_key_checked(connection_, 0, root_, g.state, g.keycode, XCB_GRAB_MODE_ASYNC,
                                           XCB_GRAB_MODE_ASYNC));
  }
  std::vector<Grabbed> taken;
  bool refused = false;
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    // BadAccess: another client holds the combination. Any other error refuses as well.
    if (xcb_generic_error_t* error = xcb_request_check(connection_, cookies[i])) {
      std::free(error);
      refused = true;
    } else {
      taken.push_back(planned[i]);
    }
  }
  if (refused || xcb_connection_has_error(connection_)) {
    ungrab(taken);
    return ShortcutFailure::in_use;
  }
  grabs_ = std::move(taken);
  return std::nullopt;
}

void XcbHotkeyGrab::ungrab(const std::vector<Grabbed>& grabs) {
  if (grabs.empty()) return;
  for (const Grabbed& g : grabs) xcb_ungrab_key(connection_, g.keycode, root_, g.state);
  round_trip();
}

// A reply proves that the server has handled every request sent before it.
void XcbHotkeyGrab::round_trip() {
  Reply<xcb_get_input_focus_reply_t> reply(
      xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

void XcbHotkeyGrab::release() {
  ungrab(grabs_);
  grabs_.clear();
}

std::optional<std::size_t> XcbHotkeyGrab::next_press() {
  return presses_.next([this] {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      on_event(*event);
      std::free(event);
    }
    if (!presses_.empty()) return true;
    if (xcb_connection_has_error(connection_)) return false;  // the display went away
    pollfd fds[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    return ::poll(fds, 2, -1) >= 0 || errno == EINTR;
  });
}

void XcbHotkeyGrab::on_event(const xcb_generic_event_t& event) {
  switch (event.response_type & 0x7f) {
    case XCB_KEY_PRESS:
      on_key_press(reinterpret_cast<const xcb_key_press_event_t&>(event));
      break;
    case XCB_KEY_RELEASE:
      on_key_release(reinterpret_cast<const xcb_key_release_event_t&>(event));
      break;
    default:
      break;
  }
}

void XcbHotkeyGrab::on_key_press(const xcb_key_press_event_t& event) {
  std::uint8_t keycode = event.detail;
  // A press while the key is down, or one stamped with the time of the release just
  // before it, is the server repeating a held key.
  bool repeat = (held_[keycode] && event.time - pressed_at_[keycode] < kRepeatGapMs) ||
                (!detectable_repeat_ && released_at_[keycode] && event.time - *released_at_[keycode] <= kRepeatPairMs);
  held_[keycode] = true;
  pressed_at_[keycode] = event.time;
  if (repeat) return;
  auto locks = static_cast<std::uint16_t>(x11::kLockMask | num_lock_mask_);
  auto state = static_cast<std::uint16_t>(event.state & kModifierBits & ~locks);
  for (const Grabbed& g : grabs_) {
    if (g.keycode == keycode && g.base_state == state) {
      presses_.push(g.index);
      return;
    }
  }
}

void XcbHotkeyGrab::on_key_release(const xcb_key_release_event_t& event) {
  held_[event.detail] = false;
  released_at_[event.detail] = event.time;
}

}  // namespace

HotkeyConnection X11HotkeyBackend::connect() {
  int screen_number = 0;
  xcb_connection_t* connection =
      xcb_connect(display_name_.empty() ? nullptr : display_name_.c_str(), &screen_number);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return ShortcutFailure::in_use;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (screens.rem == 0 || wake_fd < 0) {
    if (wake_fd >= 0) ::close(wake_fd);
    xcb_disconnect(connection);
    return ShortcutFailure::not_started;
  }
  auto grab = std::make_shared<XcbHotkeyGrab>(connection, screens.data->root, wake_fd);
  grab->ask_for_detectable_auto_repeat();
  return std::shared_ptr<HotkeyGrab>(std::move(grab));
}

}  // namespace corvale
