// The workbench panel's frame: one modal panel that shows one content at a time, its opening
// and closing, its keyboard, and what every content shares (the reply counter, the one
// native operation at a time, the status line).
function workbenchFrame(kit, hostId) {
  const {createElement, setTimer, clearTimer, nextFrame, cancelFrame} = kit.natives;
  const HIDE_AFTER_MS = 240;
  const STYLE = INLINE_CSS("workbench.css");

  const MODES = {
    preferences: {title: "App preferences", subtitle: "Folders, shortcuts and your file manager.",
                  icon: "folder", note: "Saved on this computer"},
    tasks: {title: "Your tasks", subtitle: "Tool activity from this app session.", icon: "tasks",
            note: "This app session"},
    incoming: {title: "Open your file", subtitle: "Choose a tool before anything starts processing.",
               icon: "file", note: ""},
    capture: {title: "Capture and edit", subtitle: "Choose what you want to share.", icon: "capture", note: ""},
    "mini-error": {title: "Mini tools", subtitle: "Open a small window for everyday tasks.", icon: "folder", note: ""},
  };

  const ICONS = {
    close: "M6 6l12 12M18 6L6 18",
    folder: "M3.5 7.5a2 2 0 0 1 2-2h4l2 2.5h7a2 2 0 0 1 2 2v7.5a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2z",
    tasks: "M10 6.5h9.5M10 12h9.5M10 17.5h9.5M4.5 6.5l1.2 1.2 2.3-2.4M4.5 12l1.2 1.2 2.3-2.4M4.5 17.5l1.2 1.2 2.3-2.4",
    file: "M13.5 3.5H7a2 2 0 0 0-2 2v13a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V9zM13.5 3.5V9H19",
    capture: "M4 8.5V6a2 2 0 0 1 2-2h2.5M15.5 4H18a2 2 0 0 1 2 2v2.5M20 15.5V18a2 2 0 0 1-2 2h-2.5M8.5 20H6" +
      "a2 2 0 0 1-2-2v-2.5M9 12h6M12 9v6",
  };

  // ---- state shared by the contents ----------------------------------------------------

  let ui = null;           // the panel's elements
  let opened = false;
  let mode = null;
  let returnFocus = null;
  let request = 0;         // a reply counts only while this still holds its call's value
  let busy = false;        // one native operation of the panel at a time
  let disposed = false;
  let hideTimer = null;
  let openingFrame = null;  // the animation frame that shows an opening
  const hooks = {open: [], close: [], key: [], show: []};

  const current = (token, inMode) => !disposed && opened && mode === inMode && request === token;
  const openIn = (inMode) => !disposed && opened && mode === inMode;

  // ---- small builders -------------------------------------------------------------------

  const el = kit.el;
  const icon = (name) => kit.icon(ICONS[name], {strokeWidth: "1.7"});

  function action(text, handler, primary) {
    const button = el("button", primary ? "action primary" : "action", text);
    button.type = "button";
    button.addEventListener("click", () => handler());
    return button;
  }

  // The same text again changes nothing on screen, so it is not written again: a file's
  // read shows its percentage after every chunk and most chunks leave it as it was. A new
  // text goes into the line's one text node, so only that line is laid out and repainted.
  function showStatus(text) {
    const line = ui.status;
    const only = line.childNodes.length === 1 ? line.firstChild : null;
    if (only && only.nodeType === 3) {  // a text node
      if (only.data !== text) only.data = text;
    } else {
      line.textContent = text;
    }
    if (line.parentNode !== ui.body) ui.body.appendChild(line);
  }

  // A status for a content that may have been left meanwhile.
  function sayIn(inMode, text) {
    if (openIn(inMode)) showStatus(text);
  }

  function loading() {
    ui.body.replaceChildren(el("p", "loader", "Opening\u2026"));
  }

  function focusedInPanel() {
    const focused = ui.shadow.activeElement;
    return focused && ui.panel.contains(focused) ? focused : null;
  }

  // ---- the panel ------------------------------------------------------------------------

  function build() {
    const host = createElement("div");
    host.id = hostId;
    host.setAttribute("data-html2canvas-ignore", "true");
    const shadow = host.attachShadow({mode: "open"});
    const style = el("style");
    style.textContent = STYLE;

    const overlay = el("div", "overlay");
    overlay.hidden = true;
    overlay.setAttribute("inert", "");
    overlay.setAttribute("aria-hidden", "true");
    const panel = el("section", "panel");
    panel.setAttribute("role", "dialog");
    panel.setAttribute("aria-modal", "true");
    panel.setAttribute("aria-labelledby", "workbench-heading");

    const header = el("div", "header");
    const tile = el("div", "tile");
    const titles = el("div", "titles");
    const heading = el("h2");
    heading.id = "workbench-heading";
    const subtitle = el("p", "subtitle");
    titles.append(heading, subtitle);
    const closeButton = el("button", "close");
    closeButton.type = "button";
    closeButton.setAttribute("aria-label", "Close");
    closeButton.appendChild(icon("close"));
    closeButton.addEventListener("click", () => close());
    header.append(tile, titles, closeButton);

    const tabs = el("nav", "tabs");
    tabs.hidden = true;
    const body = el("div", "body");
    const footer = el("div", "footer");
    const status = el("p", "status");
    status.setAttribute("role", "status");
    status.setAttribute("aria-live", "polite");
    panel.append(header, tabs, body, footer);
    overlay.appendChild(panel);
    overlay.addEventListener("click", (event) => { if (event.target === overlay) close(); });
    shadow.append(style, overlay);
    ui = {host, shadow, overlay, panel, tile, heading, subtitle, closeButton, tabs, body, footer, status};
  }

  function open(nextMode) {
    const content = MODES[nextMode];
    if (hideTimer !== null) {
      clearTimer(hideTimer);
      hideTimer = null;
    }
    request++;
    if (!opened) returnFocus = document.activeElement;
    mode = nextMode;
    opened = true;
    for (const hook of hooks.open) hook();
    const overlay = ui.overlay;
    overlay.classList.toggle("drawer", nextMode === "tasks");
    overlay.hidden = false;
    overlay.removeAttribute("inert");
    overlay.setAttribute("aria-hidden", "false");

    ui.heading.textContent = content.title;
    ui.subtitle.textContent = content.subtitle;
    ui.tile.replaceChildren(icon(content.icon));
    ui.body.replaceChildren();
    for (const name of ["id", "role", "aria-labelledby"]) ui.body.removeAttribute(name);
    ui.tabs.replaceChildren();
    ui.tabs.hidden = true;
    ui.footer.replaceChildren(el("p", "note", content.note), action("Done", close, true));
    ui.status.textContent = "";

    if (openingFrame !== null) cancelFrame(openingFrame);
    openingFrame = nextFrame(() => {
      openingFrame = null;
      if (!opened) return;
      overlay.classList.add("open");
      ui.closeButton.focus();
    });
  }

  function close() {
    opened = false;
    request++;
    for (const hook of hooks.close) hook();
    if (openingFrame !== null) {
      cancelFrame(openingFrame);
      openingFrame = null;
    }
    const overlay = ui.overlay;
    overlay.classList.remove("open");
    overlay.setAttribute("inert", "");
    overlay.setAttribute("aria-hidden", "true");
    if (hideTimer !== null) clearTimer(hideTimer);
    hideTimer = null;
    if (kit.reducedMotion()) overlay.hidden = true;
    else hideTimer = setTimer(() => { hideTimer = null; if (!opened) overlay.hidden = true; }, HIDE_AFTER_MS);
    const back = returnFocus;
    returnFocus = null;
    if (back && back.isConnected && typeof back.focus === "function") back.focus();
  }

  function onPageHide() {
    disposed = true;
    opened = false;
    returnFocus = null;
    for (const hook of hooks.close) hook();
    if (openingFrame !== null) cancelFrame(openingFrame);
    if (hideTimer !== null) clearTimer(hideTimer);
    openingFrame = hideTimer = null;
    const overlay = ui.overlay;
    overlay.classList.remove("open");
    overlay.hidden = true;
    overlay.setAttribute("inert", "");
    overlay.setAttribute("aria-hidden", "true");
  }

  function onPageShow(event) {
    if (!event.persisted) return;
    disposed = false;
    for (const hook of hooks.show) hook();
  }

  // Escape closes; Tab stays within the panel; a content may take other keys.
  function onKeydown(event) {
    if (!opened || disposed) return;
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      close();
      return;
    }
    if (event.key === "Tab") {
      keepTabInside(event);
      return;
    }
    for (const hook of hooks.key) hook(event);
  }

  function keepTabInside(event) {
    const controls = Array.from(ui.panel.querySelectorAll("button, select")).filter(
      (c) => !c.disabled && c.tabIndex !== -1 && c.getClientRects().length > 0);
    if (controls.length === 0) {
      event.preventDefault();
      return;
    }
    const first = controls[0];
    const last = controls[controls.length - 1];
    const focused = focusedInPanel();
    if (!focused || (event.shiftKey && focused === first) || (!event.shiftKey && focused === last)) {
      event.preventDefault();
      (event.shiftKey ? last : first).focus();
    }
  }

  build();

  return {
    host: ui.host, ui, el, icon, action, showStatus, sayIn, loading, focusedInPanel, open, close, current, openIn,
    get opened() { return opened; },
    get disposed() { return disposed; },
    get request() { return request; },
    nextRequest: () => ++request,
    get busy() { return busy; },
    set busy(value) { busy = value; },
    // Runs at every opening, at every closing (and page hide), at a restoring page show, and
    // for keys other than Escape and Tab while the panel is open.
    onOpen: (hook) => hooks.open.push(hook),
    onClose: (hook) => hooks.close.push(hook),
    onPageShown: (hook) => hooks.show.push(hook),
    onKey: (hook) => hooks.key.push(hook),
    listen() {
      document.addEventListener("keydown", onKeydown, true);
      window.addEventListener("pagehide", onPageHide);
      window.addEventListener("pageshow", onPageShow);
    },
  };
}
