// Helpers of the workbench scenarios: the panel as the user sees it, waiting for it, keys,
// and reporting one step at a time.
window.wb = (() => {
  const host = () => document.getElementById("corvale-desktop-workbench");
  const root = () => host().shadowRoot;
  const $ = (selector) => root().querySelector(selector);
  const $$ = (selector) => Array.from(root().querySelectorAll(selector));
  const texts = (nodes) => nodes.map((n) => n.textContent);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  function panel() {
    const overlay = $(".overlay");
    const status = $(".status");
    return {
      open: overlay.classList.contains("open"),
      hidden: overlay.hidden,
      inert: overlay.hasAttribute("inert"),
      ariaHidden: overlay.getAttribute("aria-hidden"),
      drawer: overlay.classList.contains("drawer"),
      title: $("#workbench-heading").textContent,
      subtitle: $(".subtitle").textContent,
      tabsHidden: $(".tabs").hidden,
      body: texts(Array.from($(".body").children).filter((n) => !n.classList.contains("status"))),
      bodyButtons: $$(".body button").map((b) => ({text: b.textContent, disabled: b.disabled})),
      footer: Array.from($(".footer").children, (n) => n.textContent),
      status: status && status.isConnected ? status.textContent : null,
      focused: focusedLabel(),
    };
  }

  // The focused control of the panel, by its text or label.
  function focusedLabel() {
    const f = root().activeElement;
    if (!f) return null;
    return f.getAttribute("aria-label") || f.textContent;
  }

  function button(text, scope = ".panel") {
    return $$(scope + " button").find((b) => b.textContent === text || b.getAttribute("aria-label") === text);
  }

  // Polls probe (which may be async) until it gives something truthy.
  async function until(probe, what, timeoutMs = 20000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const value = await probe();
      if (value) return value;
      if (Date.now() > deadline) throw new Error("timed out waiting for " + what + "; panel: " + JSON.stringify(panel()));
      await sleep(20);
    }
  }

  const raise = (name, detail) => window.dispatchEvent(detail === undefined ? new Event(name) : new CustomEvent(name, {detail}));
  const opened = (title) => until(() => { const p = panel(); return p.open && p.title === title && p.focused === "Close" && p; }, title);
  const closed = () => until(() => { const p = panel(); return !p.open && p.hidden && p; }, "the panel to close");

  // A key press as the document sees it, sent from the panel's focused control.
  function key(name, shiftKey = false) {
    const target = root().activeElement || document.body;
    const event = new KeyboardEvent("keydown", {key: name, shiftKey, bubbles: true, composed: true, cancelable: true});
    target.dispatchEvent(event);
    return event.defaultPrevented;
  }

  async function step(name, run) {
    try {
      await report({event: name, ...(await run())});
    } catch (error) {
      await report({event: name, error: String(error && error.message || error), stack: String(error && error.stack)});
    }
  }

  return {host, root, $, $$, panel, button, until, raise, opened, closed, key, sleep, step};
})();
