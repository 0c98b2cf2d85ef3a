// App bar: the strip across the top of every main-window page, with the product name, the
// platform and version, and the app menu of desktop actions.
function menu(kit) {
  if (!kit.guard("service", "app-local")) return;
  const {onService, invoke, el} = kit;

  const HOST_ID = "corvale-desktop-menu";
  const HOST_STYLE = "position:fixed;inset:0 0 auto;height:34px;z-index:2147483500;isolation:isolate";
  const PANEL_ID = "corvale-app-actions";
  const SPACE_ID = "corvale-desktop-menu-space";
  const SPACE_RULES = "body .h-screen:has(> main > #app-main-content){height:calc(100dvh - 34px)!important;" +
    "margin-top:34px}body .h-screen:has(> main > #app-main-content) aside.fixed{top:34px!important;" +
    "height:calc(100dvh - 34px)!important}";
  const ROW_DELAY_MS = 16;
  const TOAST_MS = 5500;
  const NO_DOWNLOAD = "Save a file first, then use this menu to find it.";
  const FAILED = "Could not complete that action. Please try again.";

  // On app-local pages the same rules come as menu.local.css, without the service-only cap
  // of the panel's height: there the whole panel shows.
  const STYLE = INLINE_CSS("menu.css");

  const ICONS = {
    house: "M3 10.5 12 3l9 7.5M5 9.5V21h14V9.5M10 21v-6h4v6",
    reload: "M20 11a8 8 0 1 0-2.3 5.7M20 4v7h-7",
    incoming: "M3 6.5A1.5 1.5 0 0 1 4.5 5H10l2 2h7.5A1.5 1.5 0 0 1 21 8.5v10a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5zM12 10.5v6M9.5 14l2.5 2.5 2.5-2.5",
    clipboard: "M9 3.5h6v3H9zM9 5H6.5A1.5 1.5 0 0 0 5 6.5v13A1.5 1.5 0 0 0 6.5 21h11a1.5 1.5 0 0 0 1.5-1.5v-13A1.5 1.5 0 0 0 17.5 5H15M9 11.5h6M9 15.5h4",
    download: "M12 3v12M7.5 10.5 12 15l4.5-4.5M4 15v4a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-4",
    folder: "M3 6.5A1.5 1.5 0 0 1 4.5 5H10l2 2h7.5A1.5 1.5 0 0 1 21 8.5v10a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5z",
    capture: "M4 8V5a1 1 0 0 1 1-1h3M16 4h3a1 1 0 0 1 1 1v3M20 16v3a1 1 0 0 1-1 1h-3M8 20H5a1 1 0 0 1-1-1v-3M9 9h6v6H9z",
    mini: "M4 5h16v14H4zM4 9h16M8 13h8M8 16h5",
    sliders: "M4 7h9M17 7h3M13 5v4M4 12h3M11 12h9M7 10v4M4 17h11M19 17h1M15 15v4",
    focus: "M4 9V4h5M15 4h5v5M20 15v5h-5M9 20H4v-5",
    layout: "M3 5h18v14H3zM15 5v14",
    palette: "M12 3a9 9 0 1 0 0 18c1.1 0 1.6-.8 1.6-1.6 0-.5-.2-.9-.5-1.2-.3-.3-.5-.7-.5-1.2 0-.9.7-1.6 1.6-1.6H16a5 5 0 0 0 5-5c0-4-4-7.4-9-7.4zM7.5 11.5h.01M10 7.5h.01M14.5 7.5h.01",
    upload: "M12 15V3M7.5 7.5 12 3l4.5 4.5M4 15v4a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-4",
    shield: "M12 3 4.5 6v5.5c0 4.6 3.2 8.3 7.5 9.5 4.3-1.2 7.5-4.9 7.5-9.5V6z",
    help: "M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18zM9.5 9.2a2.6 2.6 0 0 1 5 .8c0 1.8-2.5 2.3-2.5 4M12 17.2h.01",
    info: "M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18zM12 11v5.5M12 7.8h.01",
    exit: "M14 4H6v16h8M10 12h10M17 9l3 3-3 3",
    chevron: "M6 9l6 6 6-6",
  };

  // kind: "command" (desktop_menu_action) or "mini" (desktop_open_mini); or `event`, which makes
  // the page event the row raises.
  const ROWS = [
    {action: "home", label: "Home", icon: "house", kind: "command"},
    {action: "reload", label: "Reload page", hint: "Ctrl R", icon: "reload", kind: "command"},
    {action: "incoming", label: "Open files", icon: "incoming", event: () => new Event("corvale:open-incoming"),
     serviceOnly: true},
    {action: "tasks", label: "Your tasks", icon: "clipboard", event: () => new Event("corvale:open-tasks"),
     serviceOnly: true},
    {action: "downloads", label: "Downloads", hint: "Ctrl J", icon: "download", kind: "command"},
    {action: "last_download", label: "Show last download", icon: "folder", kind: "command"},
    {action: "capture", label: "Capture and edit", icon: "capture", event: () => new Event("corvale:capture"),
     serviceOnly: true},
    {action: "mini", label: "Mini tools", icon: "mini", kind: "mini"},
    {action: "comfort", label: "Display & reading", icon: "sliders", event: () => new Event("corvale:open-comfort")},
    {action: "focus", label: "Focus mode", hint: "Ctrl Shift F", icon: "focus",
     event: () => new Event("corvale:toggle-focus"), serviceOnly: true},
    {action: "layout", label: "Tool layout", icon: "layout", event: () => new Event("corvale:open-layout"),
     serviceOnly: true},
    {action: "appearance", label: "Appearance", icon: "palette", event: () => new Event("corvale:open-appearance"),
     serviceOnly: true},
    {action: "workbench", label: "App preferences", icon: "sliders", event: () => new Event("corvale:open-workbench")},
    {action: "updates", label: "Check for updates", icon: "upload", kind: "command", dividerBefore: true},
    {action: "privacy", label: "Privacy preferences", icon: "shield", kind: "command"},
    {action: "help", label: "Help center", icon: "help", kind: "command"},
    {action: "about", label: "About Corvale", icon: "info", kind: "command"},
    {action: "exit", label: "Exit Corvale", hint: "Alt F4", icon: "exit", kind: "command", dividerBefore: true},
  ];

  let leaving = false;  // the page is going away: a late failure is not shown

  const icon = (name, className) => kit.icon(ICONS[name], {className});

  function install() {
    if (document.getElementById(HOST_ID)) return;
    const host = el("div");
    host.id = HOST_ID;
    host.style.cssText = HOST_STYLE;  // through the CSSOM: a page policy may refuse style attributes
    const root = host.attachShadow({mode: "open"});

    kit.styleShadow(host, root, STYLE, "menu.local.css");

    const bar = el("div", "bar");
    const button = el("button", "menu-button");
    button.type = "button";
    button.setAttribute("aria-haspopup", "menu");
    button.setAttribute("aria-expanded", "false");
    button.setAttribute("aria-label", "Corvale app menu");
    button.setAttribute("aria-controls", PANEL_ID);
    const logo = el("img");
    logo.alt = "";
    logo.width = 19;
    logo.height = 19;
    logo.src = onService ? kit.primaryOrigin + "/icon-192.png" : "icon.png";
    button.append(logo, el("span", "name", "Corvale Studio"), icon("chevron", "chevron"));
    const version = typeof window.__CORVALE_DESKTOP_VERSION__ === "string" ? window.__CORVALE_DESKTOP_VERSION__ : "";
    bar.append(button, el("span", "version", "Linux · " + version));
    root.appendChild(bar);

    const panel = el("div", "menu");
    panel.id = PANEL_ID;
    panel.setAttribute("role", "menu");
    panel.setAttribute("aria-label", "Corvale app actions");
    panel.setAttribute("inert", "");
    panel.appendChild(el("div", "group-label", "Your workspace"));
    const rows = [];
    for (const row of ROWS) {
      if (row.serviceOnly && !onService) continue;
      if (row.dividerBefore) {
        const divider = el("div", "divider");
        divider.setAttribute("role", "separator");
        panel.appendChild(divider);
      }
      const item = el("button", row.action === "exit" ? "row exit" : "row");
      item.type = "button";
      item.setAttribute("role", "menuitem");
      item.dataset.action = row.action;
      item.style.setProperty("--row-delay", `${ROW_DELAY_MS * rows.length}ms`);
      item.append(icon(row.icon), el("span", "label", row.label));
      if (row.hint) item.appendChild(el("kbd", null, row.hint));
      item.addEventListener("click", () => choose(row));
      panel.appendChild(item);
      rows.push(item);
    }
    root.appendChild(panel);

    let open = false;
    let toast = null;

    function openMenu(fromKeyboard) {
      open = true;
      panel.removeAttribute("inert");
      panel.classList.add("open");
      button.setAttribute("aria-expanded", "true");
      if (fromKeyboard && rows.length) rows[0].focus();
    }

    function closeMenu(fromKeyboard) {
      open = false;
      panel.setAttribute("inert", "");
      panel.classList.remove("open");
      button.setAttribute("aria-expanded", "false");
      if (fromKeyboard) button.focus();
    }

    function showToast(text) {
      if (toast) toast.remove();
      const box = el("div", "toast", text);
      box.setAttribute("role", "status");
      root.appendChild(box);
      toast = box;
      setTimeout(() => {
        box.remove();
        if (toast === box) toast = null;
      }, TOAST_MS);
    }

    async function choose(row) {
      closeMenu(false);
      if (row.event) {
        window.dispatchEvent(row.event());
        return;
      }
      try {
        if (row.kind === "mini") await invoke("desktop_open_mini");
        else await invoke("desktop_menu_action", {action: row.action});
      } catch (_) {
        if (!leaving) showToast(row.action === "last_download" ? NO_DOWNLOAD : FAILED);
      }
    }

    button.addEventListener("click", () => (open ? closeMenu(false) : openMenu(false)));
    button.addEventListener("keydown", (event) => {
      if (event.key === "ArrowDown") {
        event.preventDefault();
        openMenu(true);
      } else if (event.key === "Escape" && open) {
        event.preventDefault();
        closeMenu(true);
      }
    });

    panel.addEventListener("keydown", (event) => {
      const at = rows.indexOf(root.activeElement);
      const move = (index) => {
        event.preventDefault();
        rows[(index + rows.length) % rows.length].focus();
      };
      switch (event.key) {
        case "ArrowDown": return move(at < 0 ? 0 : at + 1);
        case "ArrowUp": return move(at < 0 ? rows.length - 1 : at - 1);
        case "Home": return move(0);
        case "End": return move(rows.length - 1);
        case "Escape":
          event.preventDefault();
          return closeMenu(true);
        case "Tab":
          return closeMenu(false);  // the focus moves on as usual
        default:
      }
    });

    // A press outside the bar, leaving the window, or the focus leaving the bar closes it.
    document.addEventListener("pointerdown", (event) => {
      if (open && !event.composedPath().includes(host)) closeMenu(false);
    }, true);
    window.addEventListener("blur", () => { if (open) closeMenu(false); });
    root.addEventListener("focusout", () => {
      setTimeout(() => { if (open && root.activeElement === null) closeMenu(false); }, 0);
    });

    kit.mount(host);

    if (onService && !document.getElementById(SPACE_ID)) {
      const space = el("style", null, SPACE_RULES);
      space.id = SPACE_ID;
      (document.head || document.documentElement).appendChild(space);
    }
  }

  window.addEventListener("pagehide", () => { leaving = true; });
  window.addEventListener("pageshow", () => { leaving = false; });

  kit.whenLoaded(install);
}
