// Host keeper: keeps every registered host element a direct child of the current body,
// whatever the page does to body or to its children.
function ui(kit) {
  if (!kit.guard("service", "app-local")) return;

  const hosts = new Set();  // registration order; never shrinks
  let watchedBody = null;
  let active = true;        // false while the document is hidden in the back-forward cache
  const observer = new MutationObserver(repair);

  function repair() {
    const body = document.body;
    const root = document.documentElement;
    if (!active || !body || !root) return;
    if (watchedBody !== body) {
      // Direct children only: html notices a new body, body notices a removed host.
      observer.disconnect();
      watchedBody = body;
      observer.observe(root, {childList: true});
      observer.observe(body, {childList: true});
    }
    for (const host of hosts) {
      if (host.parentNode !== body) body.appendChild(host);
    }
  }

  function mount(host) {
    if (!(host instanceof Element)) return host;
    hosts.add(host);
    repair();
    return host;
  }

  Object.defineProperty(window, "__CORVALE_NATIVE_UI__", {value: Object.freeze({mount})});

  window.addEventListener("pagehide", () => {
    active = false;
    observer.disconnect();
    watchedBody = null;
  });

  window.addEventListener("pageshow", (event) => {
    if (!event.persisted) return;
    active = true;
    repair();
  });
}
