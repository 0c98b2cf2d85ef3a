// A small stand-in of the service's client-side app, as the workspace scripts meet it: the
// full-height frame (sidebar, a main column with its top bar, "#app-main-content"), a few
// page layouts and a router that changes the path with history.pushState and renders the
// new page into the same frame.
window.service = (() => {
  const el = (tag, cls, ...children) => {
    const node = document.createElement(tag);
    if (cls) node.className = cls;
    for (const child of children) node.append(child);
    return node;
  };
  const section = (name, open) => {
    const details = el("details", "", el("summary", "", name), el("p", "", `Body of ${name}.`));
    details.open = open;
    return details;
  };
  const panels = (gridClass) => el("div", gridClass, el("section", "panel", "Left panel"),
                                   el("section", "panel", "Right panel"));

  // Page bodies by path. Each returns the children of #app-main-content.
  const pages = {
    // A page column, a two-panel grid from 1024 px, and three sections.
    "/tools/ws/notes": () => [el("div", "min-h-screen",
      el("div", "mx-auto max-w-7xl column",
        el("h1", "", "Notes"),
        panels("grid gap-0 lg:grid-cols-2"),
        section("Options", true), section("  Advanced \n   settings ", false), section("Account settings", false)))],
    // Another column class, and a grid from 1280 px.
    "/tools/ws/wide": () => [el("div", "mx-auto max-w-[1440px] column", el("h1", "", "Wide"),
                                 panels("grid gap-0 xl:grid-cols-2"))],
    // Neither part: a centred box without a width class, and a grid of three children.
    "/tools/ws/plain": () => [el("div", "mx-auto column", el("h1", "", "Plain"),
      el("div", "grid lg:grid-cols-2", el("div", "", "a"), el("div", "", "b"), el("div", "", "c")))],
    // Forty-one sections with plain names and one with a private one.
    "/tools/ws/sections": () => [el("div", "mx-auto max-w-7xl column",
      ...Array.from({length: 41}, (_, i) => section(`Section ${i + 1}`, false)), section("Payment method", false))],
  };

  function dashboard(marked) {
    const inner = el("div", marked ? "selection:bg-purple-500/30 p-4" : "p-4", "Dashboard");
    return [el("div", "min-h-screen", inner)];
  }

  // Any other page: a wrapper the appearance script marks, a decorative full-screen layer it
  // hides, and what it must leave alone (too deep, not a wrapper, inside the hidden layer).
  function generic(path) {
    let deep = el("div", "min-h-screen deep", "deep");
    for (let i = 0; i < 4; i += 1) deep = el("div", "", deep);
    return [el("div", "min-h-screen wrapper",
      el("h1", "", path),
      el("div", "pointer-events-none fixed inset-0 decor", el("div", "min-h-screen inside-decor")),
      el("button", "min-h-screen not-a-wrapper", "button"),
      deep)];
  }

  let dashboardMarked = true;

  function render() {
    const path = location.pathname;
    const content = document.getElementById("app-main-content");
    const make = pages[path] || ((path === "/" || path === "/dashboard") ? () => dashboard(dashboardMarked)
      : () => generic(path));
    content.replaceChildren(...make());
  }

  // The frame, built once while the document is parsed.
  function frame() {
    const main = el("main", "main-column",
      el("header", "topbar", "Corvale"),
      el("div", ""));
    main.lastChild.id = "app-main-content";
    const shell = el("div", "h-screen flex", el("aside", "sidebar", "Sidebar"), main);
    document.body.prepend(shell);
    render();
  }

  return {
    frame,
    // Client-side navigation: a new path and a new page in the same document.
    go(path, options = {}) {
      if (options.dashboardMarked !== undefined) dashboardMarked = options.dashboardMarked;
      history.pushState({}, "", path);
      render();
    },
    // The app renders its whole main column again: a new parent for the main content.
    replaceMain() {
      const old = document.querySelector("main.main-column");
      const fresh = el("main", "main-column", el("header", "topbar", "Corvale"), el("div", ""));
      fresh.lastChild.id = "app-main-content";
      old.replaceWith(fresh);
      render();
      return fresh;
    },
    // Vozez Ired: takes a dropped file while accepting is on; remembers every offer.
    drops: [],
    acceptDrops: true,
  };
})();

window.addEventListener("corvale:quick-drop-file", (event) => {
  const file = event.detail && event.detail.file;
  const seen = {name: file && file.name, type: file && file.type, size: file && file.size,
                accepted: window.service.acceptDrops, file};
  window.service.drops.push(seen);
  if (window.service.acceptDrops) event.preventDefault();
});
