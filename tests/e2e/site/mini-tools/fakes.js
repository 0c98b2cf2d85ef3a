// Put in front of the mini tools page's own script when the page runs in a frame of
// page.html: the bridge, the clipboard and the clock become the case's stand-ins, and
// every call is logged in the parent's record of the case.
(() => {
  const name = new URLSearchParams(location.search).get("case");
  const setup = parent.miniCase(name);
  if (setup.bridge) {
    window.__CORVALE_BRIDGE__ = {
      invoke(command, payload) {
        setup.calls.push([command, payload === undefined ? null : JSON.parse(JSON.stringify(payload))]);
        return setup.bridge(command, payload);
      },
    };
  }
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: {
      writeText(text) {
        if (setup.clipboardFails) return Promise.reject(new DOMException("Write refused", "NotAllowedError"));
        setup.clipboard.push(text);
        return Promise.resolve();
      },
    },
  });
  performance.now = () => setup.clock;
})();
