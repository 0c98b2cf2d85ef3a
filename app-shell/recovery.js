// Recovery page: asks the native side to reopen the last tool or to open help.
(function () {
  "use strict";

  const FAILURE = "Could not reopen this page. Close Corvale and open it again.";
  const message = document.getElementById("message");

  const invoke = (command, payload, options) => window.__CORVALE_BRIDGE__.invoke(command, payload, options);

  // Every click makes its own call; on success the native side moves the window on.
  async function supportAction(action) {
    try {
      await invoke("desktop_support_action", {action});
    } catch (_) {
      message.textContent = FAILURE;
    }
  }

  document.getElementById("reopen").addEventListener("click", () => supportAction("reopen_tool"));
  document.getElementById("help").addEventListener("click", () => supportAction("help"));
})();
