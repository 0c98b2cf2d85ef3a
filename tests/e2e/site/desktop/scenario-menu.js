// The app bar and its menu on a service page: what is drawn, the keys, the rows that raise
// page events, the closing triggers and the failure toast. Each step reports to the test.
(async () => {
  const {menu, menuRoot, menuRow, key, step, installed, tick, until, label: text} = window.desk;
  await installed();
  const root = menuRoot();
  const host = document.getElementById("corvale-desktop-menu");
  const button = root.querySelector("button[aria-haspopup]");
  const isOpen = () => menu().open;

  await step("bar", async () => {
    const rows = [...root.querySelectorAll("[role=menuitem]")];
    const frame = document.querySelector(".h-screen").getBoundingClientRect();
    const aside = document.querySelector("aside.fixed").getBoundingClientRect();
    return {
      hostStyle: ["position", "inset", "height", "zIndex", "isolation"].map((name) => host.style[name]),
      captureIgnored: host.hasAttribute("data-html2canvas-ignore"),
      parentIsBody: host.parentNode === document.body,
      version: text(root.querySelector(".version")),
      name: text(button),
      logo: button.querySelector("img").src,
      button: ["aria-haspopup", "aria-expanded", "aria-label", "aria-controls"].map((a) => button.getAttribute(a)),
      panel: ["role", "aria-label", "inert"].map((a) => root.getElementById("corvale-app-actions").getAttribute(a)),
      items: menu().items,
      hints: rows.filter((r) => r.querySelector("kbd")).map((r) => [text(r.querySelector(".label")), text(r.querySelector("kbd"))]),
      delays: rows.map((r) => r.style.getPropertyValue("--row-delay")),
      exitClass: rows[rows.length - 1].className,
      space: document.getElementById("corvale-desktop-menu-space")?.textContent,
      spaceInHead: document.getElementById("corvale-desktop-menu-space")?.parentNode === document.head,
      frameTop: frame.top,
      frameHeight: Math.round(innerHeight - frame.height),
      asideTop: aside.top,
    };
  });

  await step("keys", async () => {
    const seen = [];
    const focusedRow = () => root.activeElement;
    key(button, "ArrowDown");
    seen.push(["ArrowDown on the button", menu().open, menu().focused]);
    for (const name of ["ArrowUp", "ArrowDown", "End", "ArrowDown", "ArrowDown", "Home", "ArrowUp"]) {
      const notCancelled = key(focusedRow(), name);
      seen.push([name, menu().focused, notCancelled]);
    }
    key(focusedRow(), "Escape");
    seen.push(["Escape in the panel", menu().open, menu().focused]);
    key(button, "ArrowDown");
    key(button, "Escape");
    seen.push(["Escape on the button", menu().open, menu().focused]);
    button.click();
    seen.push(["click", menu().open, menu().focused]);
    button.click();
    seen.push(["click again", menu().open]);
    return {seen};
  });

  await step("events", async () => {
    const names = ["corvale:open-incoming", "corvale:open-tasks", "corvale:capture", "corvale:open-comfort",
      "corvale:toggle-focus", "corvale:open-layout", "corvale:open-appearance", "corvale:open-workbench"];
    const received = [];
    // Taken here first and stopped: the panels that other scripts open for them are not under test.
    for (const name of names) {
      window.addEventListener(name, (event) => {
        received.push([name, event.constructor.name, event.cancelable]);
        event.stopImmediatePropagation();
      }, true);
    }
    const labels = ["Open files", "Your tasks", "Capture and edit", "Display & reading", "Focus mode", "Tool layout",
      "Appearance", "App preferences"];
    const closedAfter = [];
    for (const label of labels) {
      button.click();
      menuRow(label).click();
      closedAfter.push(!isOpen());
    }
    return {received, closedAfter};
  });

  await step("closing", async () => {
    const out = {};
    button.click();
    document.body.dispatchEvent(new PointerEvent("pointerdown", {bubbles: true}));
    out.pressOutside = isOpen();
    button.click();
    button.dispatchEvent(new PointerEvent("pointerdown", {bubbles: true, composed: true}));
    out.pressOnBar = isOpen();
    window.dispatchEvent(new Event("blur"));
    out.windowBlur = isOpen();
    key(button, "ArrowDown");
    key(root.activeElement, "Tab");
    out.tab = isOpen();
    key(button, "ArrowDown");
    document.getElementById("app-main-content").tabIndex = -1;
    document.getElementById("app-main-content").focus();
    await tick(50);
    out.focusLeft = isOpen();
    return out;
  });

  await step("toast", async () => {
    button.click();
    menuRow("Show last download").click();
    await until(() => menu().toasts.length === 1, "the first toast");
    button.click();
    menuRow("Show last download").click();
    await tick(400);
    const toasts = menu().toasts;
    await until(() => menu().toasts.length === 0, "the toast to go", 8000);
    return {toasts, open: isOpen()};
  });

  await step("menu-open", async () => {
    button.click();
    await tick(600);  // the opening animation
    return {open: isOpen()};
  });
})();
