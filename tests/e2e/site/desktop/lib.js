// Helpers of the desktop scenarios: the injected hosts as the user sees them, and steps that
// report their outcome to the test.
window.desk = (() => {
  const tick = (ms = 30) => new Promise((resolve) => setTimeout(resolve, ms));

  async function until(probe, what, timeoutMs = 20000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const value = probe();
      if (value) return value;
      if (Date.now() > deadline) throw new Error("timed out waiting for " + what);
      await tick(25);
    }
  }

  const shadow = (id) => {
    const host = document.getElementById(id);
    return host && host.shadowRoot;
  };
  const menuRoot = () => shadow("corvale-desktop-menu");
  const panelsRoot = () => shadow("corvale-desktop-panels");
  const comfortRoot = () => shadow("corvale-desktop-comfort");
  // As rendered: block boxes apart, white space collapsed.
  const text = (node) => (node ? (node.innerText ?? node.textContent).replace(/\s+/g, " ").trim() : null);
  // Whether shown or not (a closed menu is hidden, and hidden text has no rendering).
  const label = (node) => (node ? node.textContent.replace(/\s+/g, " ").trim() : null);

  function menu() {
    const root = menuRoot();
    const panel = root.getElementById("corvale-app-actions");
    const button = root.querySelector("button[aria-haspopup]");
    const items = [...panel.children].map((child) =>
      child.getAttribute("role") === "separator" ? "|" : child.getAttribute("role") === "menuitem"
        ? label(child.querySelector(".label")) : "#" + label(child));
    return {
      items,
      open: button.getAttribute("aria-expanded") === "true" && !panel.hasAttribute("inert"),
      focused: root.activeElement === button ? "button" : root.activeElement ? label(root.activeElement.querySelector(".label")) : null,
      toasts: [...root.querySelectorAll("[role=status]")].map(text),
    };
  }

  function menuRow(name) {
    return [...menuRoot().querySelectorAll("[role=menuitem]")].find((row) => label(row.querySelector(".label")) === name);
  }

  function key(target, name, extra = {}) {
    return target.dispatchEvent(new KeyboardEvent("keydown", {key: name, bubbles: true, composed: true,
      cancelable: true, ...extra}));
  }

  // The panel layer: the panel shown (kind, title, body text, buttons), the banner and the wall.
  function panels() {
    const root = panelsRoot();
    const panel = root.querySelector("section[role=dialog]");
    const shown = panel && !panel.hidden && !panel.hasAttribute("inert");
    const banner = root.querySelector(".banner");
    const wall = root.querySelector(".wall");
    return {
      kind: shown ? panel.dataset.kind : null,
      title: shown ? text(panel.querySelector("h2")) : null,
      rows: shown ? [...panel.querySelectorAll(".row")].map((row) => ({
        name: text(row.querySelector(".row-name")),
        meta: text(row.querySelector(".row-meta")),
        folder: text(row.querySelector(".row-folder")),
        progress: row.querySelector("[role=progressbar]") ? {
          now: row.querySelector("[role=progressbar]").getAttribute("aria-valuenow"),
          max: row.querySelector("[role=progressbar]").getAttribute("aria-valuemax"),
        } : null,
        buttons: [...row.querySelectorAll("button")].map(text),
      })) : [],
      body: shown ? text(panel.querySelector(".body")) : null,
      buttons: shown ? [...panel.querySelectorAll(".body button")].map(text) : [],
      errors: shown ? [...panel.querySelectorAll("[role=alert]")].map(text) : [],
      focused: root.activeElement ? text(root.activeElement) || root.activeElement.getAttribute("aria-label") : null,
      banner: banner ? text(banner) : null,
      wall: wall ? text(wall) : null,
    };
  }

  function panelButton(label) {
    return [...panelsRoot().querySelectorAll("button")].find((b) => text(b) === label);
  }

  // Runs a step and reports its outcome, also when it throws.
  async function step(name, run) {
    try {
      await report({event: name, ...(await run())});
    } catch (error) {
      await report({event: name, error: String(error && error.message || error), stack: String(error && error.stack)});
    }
  }

  // Resolves once the injected scripts have built their hosts.
  const installed = () => until(() => menuRoot() && panelsRoot() && document.readyState === "complete" && true,
    "the injected hosts");

  const call = (command, payload) => window.__CORVALE_BRIDGE__.invoke(command, payload);

  return {tick, until, shadow, menuRoot, panelsRoot, comfortRoot, text, label, menu, menuRow, key, panels, panelButton,
    step, installed, call};
})();
