// Workbench panel: one modal panel (frame.js) that shows the app preferences (preferences.js),
// the tasks drawer (tasks.js), the incoming files panel (incoming.js), the capture offer or
// the mini tools fallback, one content at a time. On service pages it also feeds the native
// task list with the page's tool requests (task_feed.js).
function workbench(kit) {
  if (!kit.guard("service", "app-local")) return;
  const HOST_ID = "corvale-desktop-workbench";

  function install() {
    if (document.getElementById(HOST_ID)) return;
    const frame = workbenchFrame(kit, HOST_ID);
    kit.mount(frame.host);
    frame.listen();
    workbenchPreferences(kit, frame);
    workbenchMiniFallback(kit, frame);
    const tasks = workbenchTasks(kit, frame);
    if (!kit.onService) return;
    workbenchCaptureOffer(kit, frame);
    const incoming = workbenchIncoming(kit, frame);
    workbenchTaskFeed(kit, tasks);
    incoming.checkIncoming();
  }

  kit.whenLoaded(install);
}

// The capture shortcut's offer: one button that starts the screen capture.
function workbenchCaptureOffer(kit, frame) {
  function offerCapture() {
    frame.open("capture");
    const choose = frame.action("Choose screen or window", () => {
      frame.close();
      kit.natives.dispatchOnWindow(new Event("corvale:capture"));
    }, true);
    frame.ui.body.append(frame.el("p", "help", "Pick a screen or window, then crop the image before opening it in a " +
      "tool."), choose);
  }

  window.addEventListener("corvale:offer-capture", offerCapture);
}

// The mini tools shortcut: asks for the window; the panel says so when it cannot be opened.
function workbenchMiniFallback(kit, frame) {
  function openMini() {
    kit.invoke("desktop_open_mini", {}).catch(() => {
      if (frame.disposed) return;
      frame.open("mini-error");
      frame.showStatus("Could not open mini tools. Please try again.");
    });
  }

  window.addEventListener("corvale:open-mini", openMini);
}
