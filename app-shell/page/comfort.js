// Display comfort: the "Display & reading" panel, the zoom keys (Ctrl with plus, minus or
// zero) and the larger guide text on tool pages. The zoom itself is applied natively; this
// script only asks for it and applies the reading size inside the page.
function comfort(kit) {
  if (!kit.guard("service", "app-local")) return;
  const {invoke, reducedMotion} = kit;

  const HOST_ID = "corvale-desktop-comfort";
  const ZOOMS = [80, 90, 100, 110, 125, 150];
  const READINGS = [100, 115, 130];
  const READING_LABELS = {100: "Standard", 115: "Larger", 130: "Largest"};
  const TOOL_PAGE = /^\/tools\/[a-zA-Z0-9_-]+(?:\/[a-zA-Z0-9_-]+)?\/?$/;
  const MAX_TARGETS = 350;
  const SCAN_DELAY_MS = 100;
  const HIDE_DELAY_MS = 240;
  const UNAVAILABLE = "Display preferences are unavailable. Reopen Corvale to try again.";
  const SAVING = "Saving your preference…";
  const SAVED = "Saved on this computer.";
  const NOT_SAVED = "Could not save that change. Please try again.";

  const STYLE = INLINE_CSS("comfort.css");

  const ICONS = {
    sliders: "M4 7h9M17 7h3M13 5v4M4 12h3M11 12h9M7 10v4M4 17h11M19 17h1M15 15v4",
    close: "M6 6l12 12M18 6 6 18",
  };

  function safeState(value) {
    return value !== null && typeof value === "object" && ZOOMS.includes(value.zoom) &&
      READINGS.includes(value.reading);
  }

  const icon = (name) => kit.icon(ICONS[name]);
  const element = kit.el;

  // A constructed sheet is CSSOM, which a page's style policy does not govern: the panel keeps
  // its look on pages whose policy refuses inline style elements (the recovery page's nonce).
  function adoptStyle(root) {
    if ("adoptedStyleSheets" in root && typeof CSSStyleSheet === "function") {
      try {
        const sheet = new CSSStyleSheet();
        sheet.replaceSync(STYLE);
        root.adoptedStyleSheets = [sheet];
        return;
      } catch (_) {
        // Fall back to the style element below.
      }
    }
    root.appendChild(element("style", null, STYLE));
  }

  let state = {zoom: 100, reading: 100};
  let ready = false;
  let busy = false;
  let opened = false;
  let returnFocus = null;
  let printing = false;
  let disposed = false;
  let scanTimer = null;
  let hideTimer = null;
  let openFrame = null;
  const originals = new Map();  // element -> its base sizes and its own inline values

  // ---- guide text ------------------------------------------------------------------------

  function restore(el) {
    const saved = originals.get(el);
    originals.delete(el);
    if (!saved) return;
    for (const [name, value, priority] of [["font-size", saved.fontSize, saved.fontPriority],
      ["line-height", saved.lineHeight, saved.linePriority]]) {
      if (value) el.style.setProperty(name, value, priority);
      else el.style.removeProperty(name);
    }
  }

  function restoreAll() {
    for (const el of [...originals.keys()]) restore(el);
  }

  function guideTargets(main) {
    const found = new Set();
    for (const section of main.querySelectorAll("section")) {
      if (!section.querySelector(':scope > script[type="application/ld+json"]')) continue;
      for (const el of section.querySelectorAll("p, li")) {
        if (found.size >= MAX_TARGETS) return found;
        found.add(el);
      }
    }
    return found;
  }

  function syncReading() {
    if (disposed || printing || state.reading === 100 || !TOOL_PAGE.test(location.pathname)) {
      restoreAll();
      return;
    }
    const main = document.getElementById("app-main-content");
    if (!main) {
      restoreAll();
      return;
    }
    const targets = guideTargets(main);
    for (const el of [...originals.keys()]) {
      if (!el.isConnected || !targets.has(el)) restore(el);
    }
    // Measure every new target before anything changes, so nested targets see base sizes.
    const measured = [];
    for (const el of targets) {
      if (originals.has(el)) continue;
      const computed = getComputedStyle(el);
      const size = parseFloat(computed.fontSize);
      if (!Number.isFinite(size) || size < 8 || size > 40) continue;
      const line = parseFloat(computed.lineHeight);
      measured.push([el, {
        size, line: Number.isFinite(line) ? line : size * 1.6,
        fontSize: el.style.getPropertyValue("font-size"), fontPriority: el.style.getPropertyPriority("font-size"),
        lineHeight: el.style.getPropertyValue("line-height"), linePriority: el.style.getPropertyPriority("line-height"),
      }]);
    }
    for (const [el, saved] of measured) originals.set(el, saved);
    const scale = state.reading / 100;
    for (const [el, saved] of originals) {
      const size = Math.round(saved.size * scale * 10) / 10;
      el.style.setProperty("font-size", `${size}px`, "important");
      el.style.setProperty("line-height", `${Math.max(saved.line * scale, size * 1.5)}px`, "important");
    }
  }

  function scheduleScan() {
    if (state.reading === 100 || printing || disposed) return;
    if (scanTimer !== null) clearTimeout(scanTimer);
    scanTimer = setTimeout(() => {
      scanTimer = null;
      syncReading();
    }, SCAN_DELAY_MS);
  }

  function install() {
    if (document.getElementById(HOST_ID)) return;
    const host = element("div");
    host.id = HOST_ID;
    host.setAttribute("data-html2canvas-ignore", "true");
    const root = host.attachShadow({mode: "open"});
    adoptStyle(root);

    // ---- the panel (fixed markup; values only ever go into attributes and text) ----------

    const overlay = element("div", "overlay");
    overlay.hidden = true;
    overlay.setAttribute("inert", "");
    overlay.setAttribute("aria-hidden", "true");
    const panel = element("section", "panel");
    panel.setAttribute("role", "dialog");
    panel.setAttribute("aria-modal", "true");
    panel.setAttribute("aria-labelledby", "comfort-title");
    panel.setAttribute("aria-describedby", "comfort-description");

    const header = element("header");
    const headIcon = element("span", "head-icon");
    headIcon.appendChild(icon("sliders"));
    const titles = element("div", "titles");
    const heading = element("h2", null, "Display & reading");
    heading.id = "comfort-title";
    const lead = element("p", "lead", "Make Corvale easier to use on your screen.");
    lead.id = "comfort-description";
    titles.append(heading, lead);
    const closeButton = element("button", "close");
    closeButton.type = "button";
    closeButton.setAttribute("aria-label", "Close display preferences");
    closeButton.appendChild(icon("close"));
    header.append(headIcon, titles, closeButton);

    const choices = [];
    function group(headingId, label, help, pref, values, labelOf) {
      const box = element("div", "group");
      box.setAttribute("role", "group");
      box.setAttribute("aria-labelledby", headingId);
      const h = element("h3", null, label);
      h.id = headingId;
      const row = element("div", "choices");
      for (const value of values) {
        const choice = element("button", "choice", labelOf(value));
        choice.type = "button";
        choice.dataset.pref = pref;
        choice.dataset.value = String(value);
        choice.setAttribute("aria-pressed", "false");
        choice.addEventListener("click", () => update({...state, [pref]: value}));
        row.appendChild(choice);
        choices.push(choice);
      }
      box.append(h, element("p", "help", help), row);
      return box;
    }
    const interfaceGroup = group("interface-label", "Interface size",
      "Resize the whole workspace. Your choice is remembered on this computer.", "zoom", ZOOMS, (v) => `${v}%`);
    const readingGroup = group("reading-label", "Guide text",
      "Larger text in tool guides. Your tool results stay unchanged.", "reading", READINGS, (v) => READING_LABELS[v]);
    const sample = element("p", "sample", "A little more room to read comfortably.");
    readingGroup.appendChild(sample);
    const status = element("p", "status");
    status.setAttribute("role", "status");
    status.setAttribute("aria-live", "polite");
    const footer = element("footer");
    const reset = element("button", "action", "Reset to default");
    reset.type = "button";
    const done = element("button", "action primary", "Done");
    done.type = "button";
    footer.append(reset, done);
    panel.append(header, interfaceGroup, readingGroup, status, footer);
    overlay.appendChild(panel);
    root.appendChild(overlay);

    function draw() {
      for (const choice of choices) {
        choice.disabled = busy || !ready;
        choice.setAttribute("aria-pressed", String(Number(choice.dataset.value) === state[choice.dataset.pref]));
      }
      reset.disabled = busy || !ready || (state.zoom === 100 && state.reading === 100);
      sample.style.fontSize = `${(12 * state.reading) / 100}px`;
    }

    async function update(next) {
      if (busy || !ready || !safeState(next)) return;
      busy = true;
      draw();
      status.textContent = SAVING;
      try {
        const reply = await invoke("desktop_set_comfort", {preferences: {zoom: next.zoom, reading: next.reading}});
        if (!safeState(reply)) throw new Error("invalid reply");
        state = {zoom: reply.zoom, reading: reply.reading};
        syncReading();
        status.textContent = SAVED;
      } catch (_) {
        status.textContent = NOT_SAVED;
      } finally {
        busy = false;
        draw();
      }
    }

    function openPanel() {
      if (opened) {
        closeButton.focus();
        return;
      }
      if (hideTimer !== null) clearTimeout(hideTimer);
      hideTimer = null;
      opened = true;
      returnFocus = document.activeElement;
      overlay.hidden = false;
      overlay.removeAttribute("inert");
      overlay.setAttribute("aria-hidden", "false");
      draw();
      openFrame = requestAnimationFrame(() => {
        openFrame = null;
        overlay.classList.add("open");
        closeButton.focus();
      });
    }

    function closePanel(atOnce) {
      if (!opened) return;
      opened = false;
      if (openFrame !== null) cancelAnimationFrame(openFrame);
      openFrame = null;
      overlay.classList.remove("open");
      overlay.setAttribute("inert", "");
      overlay.setAttribute("aria-hidden", "true");
      if (hideTimer !== null) clearTimeout(hideTimer);
      hideTimer = null;
      if (atOnce || reducedMotion()) overlay.hidden = true;
      else hideTimer = setTimeout(() => {
        hideTimer = null;
        overlay.hidden = true;
      }, HIDE_DELAY_MS);
      const target = returnFocus;
      returnFocus = null;
      if (!atOnce && target && target.isConnected && typeof target.focus === "function") target.focus();
    }

    closeButton.addEventListener("click", () => closePanel(false));
    done.addEventListener("click", () => closePanel(false));
    reset.addEventListener("click", () => update({zoom: 100, reading: 100}));
    overlay.addEventListener("click", (event) => { if (event.target === overlay) closePanel(false); });

    function zoomStep(key) {
      if (key === "0") return 100;
      const at = ZOOMS.indexOf(state.zoom);
      if (key === "-") return ZOOMS[Math.max(0, at - 1)];
      return ZOOMS[Math.min(ZOOMS.length - 1, at + 1)];
    }

    document.addEventListener("keydown", (event) => {
      if (opened) {
        if (event.key === "Escape") {
          event.preventDefault();
          event.stopPropagation();
          closePanel(false);
        } else if (event.key === "Tab") {
          const stops = [...panel.querySelectorAll("button")].filter((b) => !b.disabled);
          if (!stops.length) return;
          event.preventDefault();
          const at = stops.indexOf(root.activeElement);
          const next = event.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : (at < 0 || at === stops.length - 1 ? 0 : at + 1);
          stops[next].focus();
        }
        return;
      }
      if (!event.ctrlKey || event.altKey || event.metaKey || event.defaultPrevented) return;
      if (!["+", "=", "-", "0"].includes(event.key)) return;
      event.preventDefault();
      if (!ready || busy) return;
      const zoom = zoomStep(event.key);
      if (zoom !== state.zoom) update({zoom, reading: state.reading});
    }, true);

    // ---- page changes ----------------------------------------------------------------------

    const observer = new MutationObserver((records) => {
      if (state.reading === 100) return;
      const changed = (nodes) => [...nodes].some((n) => n.nodeType === Node.ELEMENT_NODE && n !== host);
      if (records.some((r) => r.target !== document.documentElement && (changed(r.addedNodes) || changed(r.removedNodes)))) {
        scheduleScan();
      }
      if (records.some((r) => r.target === document.documentElement)) watch();
    });
    let watched = null;
    function watch() {
      if (watched === document.body) return;
      observer.disconnect();
      watched = document.body;
      observer.observe(document.documentElement, {childList: true});
      if (watched) observer.observe(watched, {childList: true, subtree: true});
      scheduleScan();
    }

    window.addEventListener("popstate", scheduleScan);
    window.addEventListener("resize", () => {
      restoreAll();
      scheduleScan();
    });
    window.addEventListener("beforeprint", () => {
      printing = true;
      restoreAll();
    });
    window.addEventListener("afterprint", () => {
      printing = false;
      scheduleScan();
    });
    window.addEventListener("pagehide", () => {
      disposed = true;
      closePanel(true);
      if (scanTimer !== null) clearTimeout(scanTimer);
      scanTimer = null;
      if (hideTimer !== null) clearTimeout(hideTimer);
      hideTimer = null;
      observer.disconnect();
      watched = null;
      restoreAll();
    });
    window.addEventListener("pageshow", (event) => {
      if (!event.persisted) return;
      disposed = false;
      watch();
      syncReading();
    });
    window.addEventListener("corvale:open-comfort", openPanel);

    kit.mount(host);
    watch();
    draw();

    invoke("desktop_comfort_state", {}).then((reply) => {
      if (!safeState(reply)) throw new Error("invalid reply");
      state = {zoom: reply.zoom, reading: reply.reading};
      ready = true;
      draw();
      syncReading();
    }).catch(() => {
      status.textContent = UNAVAILABLE;
      draw();
    });
  }

  kit.whenLoaded(install);
}
