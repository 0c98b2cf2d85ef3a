// Helpers of the workspace scenarios, and the loader: the scenario named by the query
// (?scenario=focus) runs, and keeps running after reloads of this tab.
window.ws = (() => {
  const tick = (ms = 0) => new Promise((resolve) => setTimeout(resolve, ms));

  async function waitFor(probe, what, timeoutMs = 10000) {
    const until = performance.now() + timeoutMs;
    for (;;) {
      const value = probe();
      if (value) return value;
      if (performance.now() > until) throw new Error(`timed out waiting for ${what}`);
      await tick(20);
    }
  }

  const shadow = (id) => {
    const host = document.getElementById(id);
    return host && host.shadowRoot;
  };
  const workspace = () => shadow("corvale-desktop-workspace");
  const appearance = () => shadow("corvale-desktop-appearance");

  // What the user sees of a script's dialog.
  function dialogOf(root) {
    const dialog = root && root.querySelector("dialog");
    if (!dialog) return null;
    const text = (node) => (node ? node.textContent : null);
    return {
      open: dialog.open,
      shown: dialog.classList.contains("open"),
      wide: dialog.classList.contains("wide"),
      title: text(dialog.querySelector("h2")),
      paragraphs: Array.from(dialog.querySelectorAll("p"), (p) => p.textContent),
      status: text(dialog.querySelector(".status")),
      statusRole: dialog.querySelector(".status") ? dialog.querySelector(".status").getAttribute("role") : null,
      statusError: Boolean(dialog.querySelector(".status.error")),
      buttons: Array.from(dialog.querySelectorAll("button"), (b) => b.getAttribute("aria-label") || b.textContent),
    };
  }

  // The room around the dialog's content, top, right, bottom and left.
  const bodyPadding = (root) => {
    const style = getComputedStyle(root.querySelector("dialog .body"));
    return [style.paddingTop, style.paddingRight, style.paddingBottom, style.paddingLeft];
  };

  const button = (root, label) => Array.from(root.querySelectorAll("button"))
    .find((b) => (b.getAttribute("aria-label") || b.textContent) === label);

  // Scenario state that survives reloads of the tab.
  const memory = {
    get(name, fallback) {
      const text = sessionStorage.getItem("ws." + name);
      return text === null ? fallback : JSON.parse(text);
    },
    set(name, value) {
      sessionStorage.setItem("ws." + name, JSON.stringify(value));
    },
  };

  // Key presses come from the test (xdotool): the page announces the step, the test
  // presses, and the page's own listener (after the scripts') sees the outcome.
  let keyWaiter = null;
  const MODIFIERS = new Set(["Control", "Shift", "Alt", "Meta", "AltGraph"]);
  window.addEventListener("keydown", (event) => {
    if (!keyWaiter || MODIFIERS.has(event.key)) return;
    const resolve = keyWaiter;
    keyWaiter = null;
    const key = event.key;
    const defaultPrevented = event.defaultPrevented;
    // The scripts' own reactions run in the same dispatch; a tick lets the DOM settle.
    setTimeout(() => resolve({key, defaultPrevented}), 0);
  });
  async function pressed(step) {
    const seen = new Promise((resolve) => { keyWaiter = resolve; });
    await report({event: "await-key", step});
    return seen;
  }

  function fail(scenario, error) {
    report({event: scenario, error: error instanceof Error ? `${error.message}\n${error.stack}` : String(error)});
  }

  const scenario = new URLSearchParams(location.search).get("scenario") || memory.get("scenario", null);
  if (scenario) {
    memory.set("scenario", scenario);
    const script = document.createElement("script");
    script.src = `/workspace/${scenario}.js`;
    document.body.append(script);
  }

  return {tick, waitFor, workspace, appearance, dialogOf, bodyPadding, button, memory, pressed, fail};
})();
