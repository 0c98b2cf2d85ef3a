// Put in front of the start page's own script when the page runs in a frame of
// start-script.html: the probe and the bridge become the ones that the parent's case names,
// and every call is logged in the parent's log for the case.
(() => {
  const name = new URLSearchParams(location.search).get("case");
  const setup = parent.startCase(name);
  const log = parent.startLogFor(name);
  window.fetch = (url, init = {}) => {
    log.push(["fetch", String(url), {cache: init.cache, mode: init.mode, signal: init.signal instanceof AbortSignal}]);
    return setup.probe(init.signal);
  };
  if (setup.bridge) {
    window.__CORVALE_BRIDGE__ = {
      invoke(command, payload) {
        log.push(["invoke", command, payload]);
        return setup.bridge(command, payload);
      },
    };
  }
})();
