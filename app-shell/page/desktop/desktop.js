// Desktop panels: the layer under the app bar that holds, one at a time, the downloads list,
// the about and updates panels and the close confirmation (panels.js); the offline banner
// (offline.js); on service pages, the activity reports (activity.js) and the checkout
// hand-off to the browser (checkout.js).
function desktop(kit) {
  if (!kit.guard("service", "app-local")) return;

  const HOST_ID = "corvale-desktop-panels";
  const HOST_STYLE = "position:fixed;inset:34px 0 0;z-index:2147483501;pointer-events:none";
  // On app-local pages the same rules come as desktop.local.css.
  const STYLE = INLINE_CSS("desktop.css");

  function install() {
    if (document.getElementById(HOST_ID)) return;
    const host = kit.el("div");
    host.id = HOST_ID;
    host.style.cssText = HOST_STYLE;  // through the CSSOM: a page policy may refuse style attributes
    const root = host.attachShadow({mode: "open"});
    kit.styleShadow(host, root, STYLE, "desktop.local.css");
    const layer = desktopLayer(kit, root);

    // Within the layer the checkout wall lies lowest, then the panel, then the banner.
    let panels = null;
    const checkout = kit.onService ? desktopCheckout(kit, layer, (text) => panels.showErrorIfOpen(text)) : null;
    const activity = desktopActivity(kit, checkout);
    panels = desktopPanels(kit, layer, activity);
    desktopOffline(kit, layer);

    kit.mount(host);
    if (kit.onService) activity.watch();
  }

  kit.whenLoaded(install);
}

// What the parts of the layer share: its shadow root and the way they draw.
function desktopLayer(kit, root) {
  const ICONS = {
    download: "M12 3v12M7.5 10.5 12 15l4.5-4.5M4 15v4a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-4",
    info: "M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18zM12 11v5.5M12 7.8h.01",
    reload: "M20 11a8 8 0 1 0-2.3 5.7M20 4v7h-7",
    warning: "M12 3.5 2.5 20h19zM12 10v4.5M12 17.3h.01",
    close: "M6 6l12 12M18 6 6 18",
    wifi: "M2.5 8.8a14 14 0 0 1 19 0M5.5 12.2a9.5 9.5 0 0 1 13 0M8.6 15.5a5 5 0 0 1 6.8 0M12 19h.01M3 3l18 18",
    store: "M4 8h16l-1.2 11.2A2 2 0 0 1 16.8 21H7.2a2 2 0 0 1-2-1.8zM8.5 8V6.5a3.5 3.5 0 0 1 7 0V8M12 11.5v5M9.8 14.5 12 16.7l2.2-2.2",
  };

  function button(label, variant, onClick) {
    const node = kit.el("button", variant || null, label);
    node.type = "button";
    if (onClick) node.addEventListener("click", onClick);
    return node;
  }

  return {root, icon: (name) => kit.icon(ICONS[name]), button};
}

// An abort signal that fires after `limitMs`; `done()` stops the timer.
function timeLimited(limitMs) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), limitMs);
  return {signal: controller.signal, done: () => clearTimeout(timer)};
}
