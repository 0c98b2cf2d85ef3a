// Run in every sub-frame of the main window's page before its scripts: getDisplayMedia is
// replaced (not writable, not configurable) by a function that refuses with NotAllowedError.
// The UI process grants capture to the page and cannot tell which frame asked.
(() => {
  const devices = globalThis.MediaDevices;
  if (!devices || !devices.prototype || !("getDisplayMedia" in devices.prototype)) return;
  const refuse = function getDisplayMedia() {
    return Promise.reject(new DOMException("Screen capture is not allowed in a frame.", "NotAllowedError"));
  };
  Object.defineProperty(devices.prototype, "getDisplayMedia", {value: refuse, writable: false, configurable: false});
})();
