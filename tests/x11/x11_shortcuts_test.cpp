// The X11 grab layer against a real X server: a private Xvfb per test case, keys typed
// through the XTEST extension; and the session's choice of it when there is no display.
#include "backend/x11/x11_shortcuts.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/gtk/desktop_shortcuts.h"
#include "backend/x11/x11_keys.h"
#include "../unit/waits.h"

namespace corvale {
namespace {

using namespace std::chrono_literals;
using testing::kHangGuard;

constexpr std::uint32_t kCtrlAltShift = 7;
constexpr std::uint32_t kCtrlAlt = 3;
constexpr std::uint32_t kCtrlShift = 6;
constexpr std::uint32_t kKeyD = 0x44;
constexpr std::uint32_t kKeyM = 0x4D;
constexpr std::uint32_t kKeyF5 = 0x74;

constexpr std::uint32_t kControlL = 0xffe3;
constexpr std::uint32_t kShiftL = 0xffe1;
constexpr std::uint32_t kCapsLock = 0xffe5;
constexpr std::uint32_t kF5 = 0xffc2;

// An Xvfb of its own, on the display number it picks itself.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "320x240x24",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// A second X client that types keys, as a user would.
class Typist {
 public:
  explicit Typist(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    auto* reply = xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, count), nullptr);
    keyboard_.min_keycode = setup->min_keycode;
    keyboard_.per_keycode = reply->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    keyboard_.keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
    std::free(reply);
  }
  Typist(const Typist&) = delete;
  Typist& operator=(const Typist&) = delete;
  ~Typist() { xcb_disconnect(connection_); }

  void down(std::uint32_t keysym) { send(XCB_KEY_PRESS, keysym); }
  void up(std::uint32_t keysym) { send(XCB_KEY_RELEASE, keysym); }
  void tap(std::uint32_t keysym) {
    down(keysym);
    up(keysym);
  }
  // `keysym` pressed and released while `modifiers` are held.
  void chord(std::vector<std::uint32_t> modifiers, std::uint32_t keysym) {
    for (std::uint32_t m : modifiers) down(m);
    tap(keysym);
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) up(*m);
  }

 private:
  void send(std::uint8_t type, std::uint32_t keysym) {
    std::uint8_t keycode = keyboard_.keycodes_for(keysym).at(0);
    xcb_test_fake_input(connection_, type, keycode, XCB_CURRENT_TIME, root_, 0, 0, 0);
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

  xcb_connection_t* connection_;
  xcb_window_t root_;
  x11::KeyboardMap keyboard_;
};

const std::vector<std::uint32_t> kAllModifiers = {kControlL, x11::kKeysymAltL, kShiftL};

std::vector<ShortcutCombo> requests(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> keys) {
  std::vector<ShortcutCombo> list;
  for (auto [modifiers, key] : keys) list.push_back({modifiers, key, std::to_string(list.size()), ""});
  return list;
}

// Runs a listener on its own thread and collects what it reports.
class Presses {
 public:
  explicit Presses(std::shared_ptr<HotkeyGrab> grab) : grab_(std::move(grab)) {
    thread_ = std::thread([this] {
      while (auto press = grab_->next_press()) {
        std::lock_guard lock(mutex_);
        seen_.push_back(*press);
        changed_.notify_all();
      }
    });
  }
  Presses(const Presses&) = delete;
  Presses& operator=(const Presses&) = delete;
  ~Presses() {
    grab_->wake();
    thread_.join();
  }

  // The presses seen once `count` have arrived (or after the hang guard without them).
  std::vector<std::size_t> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kHangGuard, [&] { return seen_.size() >= count; });
    return seen_;
  }

 private:
  std::shared_ptr<HotkeyGrab> grab_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::size_t> seen_;
  std::thread thread_;
};

using Seen = std::vector<std::size_t>;

class X11Hotkeys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (xvfb_.name().empty()) GTEST_SKIP() << "Xvfb could not be started";
  }

  std::shared_ptr<HotkeyGrab> connect() {
    auto connection = X11HotkeyBackend(xvfb_.name()).connect();
    auto* grab = std::get_if<std::shared_ptr<HotkeyGrab>>(&connection);
    EXPECT_NE(grab, nullptr);
    return grab != nullptr ? *grab : nullptr;
  }

  Xvfb xvfb_;
};

TEST_F(X11Hotkeys, APressReportsItsIndexWhateverTheLockKeys) {
  auto grab = connect();
  auto keys = requests({{kCtrlAlt, kKeyM}, {kCtrlAltShift, kKeyD}, {kCtrlShift, kKeyF5}});
  ASSERT_EQ(grab->grab(keys), std::nullopt);
  Presses presses(grab);
  Typist typist(xvfb_.name());

  // Each round types D, then F5, with other lock keys on.
  Seen expected;
  for (std::vector<std::uint32_t> locks : {std::vector<std::uint32_t>{}, {kCapsLock}, {x11::kKeysymNumLock},
                                           {kCapsLock, x11::kKeysymNumLock}}) {
    for (std::uint32_t lock : locks) typist.tap(lock);
    typist.chord(kAllModifiers, 'd');
    typist.chord({kControlL, kShiftL}, kF5);
    for (std::uint32_t lock : locks) typist.tap(lock);
    expected.insert(expected.end(), {1, 2});
    EXPECT_EQ(presses.wait_for(expected.size()), expected) << locks.size() << " lock keys on";
  }

  // Other modifiers are not the shortcut: the press typed after them is the next one seen.
  typist.chord({kControlL, kShiftL}, 'd');
  typist.chord({kControlL, x11::kKeysymAltL}, 'd');
  typist.chord({kControlL, kShiftL}, kF5);
  expected.push_back(2);
  EXPECT_EQ(presses.wait_for(expected.size()), expected);
}

TEST_F(X11Hotkeys, ATakenCombinationRefusesTheWholeListAndKeepsNothing) {
  auto holder = connect();
  ASSERT_EQ(holder->grab(requests({{kCtrlAltShift, kKeyD}})), std::nullopt);

  auto second = connect();
  EXPECT_EQ(second->grab(requests({{kCtrlAlt, kKeyM}, {kCtrlAltShift, kKeyD}})), ShortcutFailure::in_use);

  // Ctrl+Alt+M, taken before the refusal, was let go again: a third client gets it.
  auto third = connect();
  EXPECT_EQ(third->grab(requests({{kCtrlAlt, kKeyM}})), std::nullopt);
}

TEST_F(X11Hotkeys, ReleasedCombinationsAreFreeAtOnceForAnotherConnection) {
  auto first = connect();
  auto keys = requests({{kCtrlAltShift, kKeyD}, {kCtrlAlt, kKeyM}});
  ASSERT_EQ(first->grab(keys), std::nullopt);
  first->release();
  auto second = connect();
  EXPECT_EQ(second->grab(keys), std::nullopt);
  // Dropping a connection lets go of its grabs as well.
  second.reset();
  EXPECT_EQ(connect()->grab(keys), std::nullopt);
}

TEST_F(X11Hotkeys, AHeldKeyIsOnePress) {
  auto grab = connect();
  ASSERT_EQ(grab->grab(requests({{kCtrlAltShift, kKeyD}, {kCtrlAlt, kKeyM}})), std::nullopt);
  Presses presses(grab);
  Typist typist(xvfb_.name());
  for (std::uint32_t m : kAllModifiers) typist.down(m);
  typist.down('d');
  // The server repeats a held key after its own delay; a server running late repeats it
  // less, which only makes the test weaker.
  std::this_thread::sleep_for(1500ms);
  typist.up('d');
  std::this_thread::sleep_for(50ms);
  typist.tap('d');  // pressed again: a second press
  for (std::uint32_t m : kAllModifiers) typist.up(m);
  // A last, other press: the presses seen before it are all there were.
  typist.chord({kControlL, x11::kKeysymAltL}, 'm');
  EXPECT_EQ(presses.wait_for(3), (Seen{0, 0, 1}));
}

TEST_F(X11Hotkeys, WakeEndsAWaitFromAnotherThread) {
  auto grab = connect();
  ASSERT_EQ(grab->grab(requests({{kCtrlAlt, kKeyM}})), std::nullopt);
  auto pending = std::async(std::launch::async, [grab] { return grab->next_press(); });
  EXPECT_EQ(pending.wait_for(200ms), std::future_status::timeout);
  grab->wake();
  ASSERT_EQ(pending.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(pending.get(), std::nullopt);
}

// Without a display to grab keys on, registering fails as a refused grab does. Only a
// Wayland session without the shortcuts portal is told that the desktop offers none.
TEST(X11HotkeysWithoutServer, RegistrationFailsAsARefusedCombination) {
  auto connection = X11HotkeyBackend(":59999").connect();
  ASSERT_TRUE(std::holds_alternative<ShortcutFailure>(connection));
  EXPECT_EQ(std::get<ShortcutFailure>(connection), ShortcutFailure::in_use);

  struct Variable {
    const char* name;
    std::optional<std::string> old;
  };
  std::vector<Variable> session = {{"DISPLAY", {}}, {"WAYLAND_DISPLAY", {}}, {"XDG_SESSION_TYPE", {}}};
  for (Variable& v : session) {
    if (const char* value = std::getenv(v.name)) v.old = value;
    ::unsetenv(v.name);
  }
  DesktopShortcuts shortcuts("app.corvale.studio");
  ShortcutRequest request;
  request.thread_name = "corvale-hotkeys";
  request.combos = {{kCtrlAltShift, kKeyD, "quick_drop", "Vozez Ired"}};
  request.on_press = [](std::size_t) {};
  ShortcutStart started = shortcuts.start_listener(std::move(request));
  for (const Variable& v : session) {
    if (v.old) ::setenv(v.name, v.old->c_str(), 1);
  }
  ASSERT_TRUE(std::holds_alternative<ShortcutFailure>(started));
  EXPECT_EQ(std::get<ShortcutFailure>(started), ShortcutFailure::in_use);
}

}  // namespace
}  // namespace corvale
