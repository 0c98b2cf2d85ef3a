// Activity reports of a service page (busy work, unsaved changes, current tool page) to the
// native side, which holds a close or an update back while work is unfinished. On app-local
// pages only an immediate report is ever sent (the updates panel's, before it closes).
function desktopActivity(kit, checkout) {
  const REPORT_DELAY_MS = 180;
  const TOOL_PATH = /^\/tools\/[A-Za-z0-9/_-]+$/;
  const BUSY_WORDS = /processing|generating|uploading|exporting|rendering|recording|converting|transcribing|saving/i;
  const UNTRACKED_METHODS = new Set(["GET", "HEAD", "OPTIONS"]);
  const UNCOUNTED_INPUTS = new Set(["search", "password", "email"]);

  let inFlight = 0;
  let dirty = false;
  let reportTimer = null;
  let lastReport = "";
  const isToolPage = () => TOOL_PATH.test(location.pathname);
  const mainContent = () => document.getElementById("app-main-content");

  function computeReport() {
    const tool = isToolPage();
    if (!tool) dirty = false;
    let busy = inFlight > 0;
    const main = tool ? mainContent() : null;
    if (!busy && main) {
      busy = [...main.querySelectorAll("button")].some((b) => b.disabled && BUSY_WORDS.test(b.textContent || ""));
    }
    return {busy, dirty: tool && dirty, tool: tool ? location.pathname : null};
  }

  // Sends the report now; deduplicated unless forced. Never fails.
  async function report(force) {
    const current = computeReport();
    const text = JSON.stringify(current);
    if (!force && text === lastReport) return;
    lastReport = text;
    try {
      await kit.invoke("desktop_activity", current);
    } catch (_) {
      // The next change of state reports again.
    }
  }

  function requestReport() {
    if (checkout) checkout.update();
    if (reportTimer !== null) clearTimeout(reportTimer);
    reportTimer = setTimeout(() => {
      reportTimer = null;
      report(false);
    }, REPORT_DELAY_MS);
  }

  // A request to the service's tool API that changes something keeps the page busy.
  function watchRequest(input, init) {
    let tracked = false;
    try {
      const isRequest = typeof Request === "function" && input instanceof Request;
      const url = new URL(isRequest ? input.url : String(input), location.href);
      if (url.origin !== location.origin || !url.pathname.startsWith("/api/tools/")) return null;
      const method = init && init.method !== undefined && init.method !== null ? init.method
        : isRequest ? input.method : "GET";
      tracked = !UNTRACKED_METHODS.has(String(method).toUpperCase());
    } catch (_) {
      tracked = false;
    }
    if (!tracked) return null;
    inFlight++;
    requestReport();
    const settle = () => {
      inFlight = Math.max(0, inFlight - 1);
      requestReport();
    };
    return {answered: settle, failed: settle};
  }

  window.addEventListener("corvale:file-saved", () => {
    dirty = false;
    if (kit.onService) requestReport();
  });

  // Service pages: every change that may change the report asks for one.
  function watch() {
    kit.observeFetch(watchRequest);
    document.addEventListener("input", (event) => {
      if (!isToolPage()) return;
      const target = event.target;
      const main = mainContent();
      if (!main || !(target instanceof Node) || !main.contains(target)) return;
      if (target instanceof HTMLInputElement && UNCOUNTED_INPUTS.has(target.type)) return;
      dirty = true;
      requestReport();
    }, true);
    const main = mainContent();
    if (main) {
      new MutationObserver(requestReport).observe(main, {childList: true, subtree: true, attributes: true,
        attributeFilter: ["disabled", "aria-busy"]});
    }
    window.addEventListener("popstate", requestReport);
    requestReport();
  }

  return {report, watch};
}
