// The tool layout: what a stored layout text becomes (seeded, then the page reloaded so the
// script reads it at install), how it applies to the page, the remembered sections, and the
// layout panel. Runs across reloads of the tab; each phase leaves the next in memory.
(async () => {
  const {tick, waitFor, workspace, appearance, dialogOf, button, memory} = ws;
  const KEY = "corvale.desktop.tool-layout.v1";
  const phase = memory.get("phase", "seed");
  const results = memory.get("results", {});
  const next = (name, url) => {
    memory.set("phase", name);
    memory.set("results", results);
    if (url) location.href = url;
    else location.reload();
  };
  const stored = () => JSON.parse(localStorage.getItem(KEY));
  const column = () => document.querySelector(".column");
  const grid = () => document.querySelector(".column > .grid");
  const applied = () => {
    const c = column();
    const g = grid();
    const tracks = g ? getComputedStyle(g).gridTemplateColumns.split(" ").map(parseFloat) : [];
    return {
      widthMarked: c.hasAttribute("data-corvale-workspace-width"),
      widthProperty: c.style.getPropertyValue("--corvale-workspace-width"),
      columnWidth: Math.round(c.getBoundingClientRect().width),
      balance: g ? g.getAttribute("data-corvale-panel-balance") : null,
      panelProperties: g ? [g.style.getPropertyValue("--corvale-panel-left"),
                            g.style.getPropertyValue("--corvale-panel-right")] : null,
      leftShare: tracks.length === 2 ? Math.round((100 * tracks[0]) / (tracks[0] + tracks[1])) : null,
      tracks: tracks.length,
    };
  };
  const sections = () => Object.fromEntries(Array.from(document.querySelectorAll("#app-main-content details"),
    (d) => [d.querySelector("summary").textContent.trim().replace(/\s+/g, " "), d.open]));
  // Toggle events arrive after the change; the script stores them as they come.
  const toggle = async (details, open) => {
    const seen = new Promise((resolve) => details.addEventListener("toggle", resolve, {once: true}));
    details.open = open;
    await seen;
    await tick(0);
  };
  const sectionNamed = (name) => Array.from(document.querySelectorAll("details"))
    .find((d) => d.querySelector("summary").textContent.trim().replace(/\s+/g, " ") === name);

  try {
    const root = await waitFor(workspace, "the workspace host");

    if (phase === "seed") {
      const store = {};
      for (let i = 0; i < 10; i += 1) store[`/tools/old/${i}`] = {width: 900};
      Object.assign(store, {
        "/dashboard": {width: 900},
        "/tools/a/b/c": {width: 900},
        "/tools/x/widget-test": {width: 900},
        "/tools/has space": {width: 900},
        "/tools/an/array": [1],
        "/tools/a/number": 5,
        "/tools/a/null": null,
        "/tools/ws/notes": {
          width: 500, balance: 90, extra: true,
          details: {"Options": false, "Advanced settings": true, ["x".repeat(121)]: true,
                    ["y".repeat(120)]: true, "Payment details": true, "Notes": "yes"},
        },
        "/tools/a/w2500": {width: 2500, balance: 10},
        "/tools/a/w0": {width: 0, balance: 45.5},
        "/tools/a/wneg": {width: -10, balance: "50", details: ["x"]},
        "/tools/a/many": {details: Object.fromEntries(Array.from({length: 45}, (_, i) => [`n${i}`, i % 2 === 0]))},
      });
      for (let i = 0; i < 52; i += 1) store[`/tools/new/${i}`] = {balance: 40};
      localStorage.setItem(KEY, JSON.stringify(store));
      next("table");
      return;
    }

    if (phase === "table") {
      // Read at install: the clamped values apply, the stored sections are restored.
      await tick(50);
      results.table = {applied: applied(), sections: sections()};
      await toggle(sectionNamed("Options"), true);
      await toggle(sectionNamed("Account settings"), true);
      results.table.stored = stored();
      // Texts at and past the size limit, and texts of the wrong shape.
      const sized = (length) => {
        const base = JSON.stringify({"/tools/ws/notes": {width: 1000}, pad: ""});
        return base.slice(0, -2) + "p".repeat(length - base.length) + '"}';
      };
      memory.set("texts", [["limit", sized(1000000)], ["over-limit", sized(1000001)], ["array", "[1]"],
                           ["null", "null"], ["not-json", "{\"/tools/ws/notes\": {\"width\": 1000}"]]);
      results.texts = [];
      localStorage.setItem(KEY, memory.get("texts")[0][1]);
      next("texts");
      return;
    }

    if (phase === "texts") {
      const texts = memory.get("texts");
      const [name, text] = texts[results.texts.length];
      results.texts.push({name, length: text.length, widthMarked: applied().widthMarked});
      if (results.texts.length < texts.length) {
        localStorage.setItem(KEY, texts[results.texts.length][1]);
        next("texts");
      } else {
        localStorage.removeItem(KEY);
        next("sections", "/tools/ws/sections");
      }
      return;
    }

    if (phase === "sections") {
      // Forty sections per tool are remembered; the 41st is not, an earlier one still changes.
      for (let i = 1; i <= 41; i += 1) await toggle(sectionNamed(`Section ${i}`), true);
      await toggle(sectionNamed("Payment method"), true);
      await toggle(sectionNamed("Section 1"), false);
      results.sections = {stored: stored()["/tools/ws/sections"].details};
      next("sections-restored");
      return;
    }

    if (phase === "sections-restored") {
      results.sections.restored = sections();
      memory.set("results", results);

      // The layout panel, on a tool whose grid starts at 1280 px.
      service.go("/tools/ws/wide");
      await tick(300);
      window.dispatchEvent(new Event("corvale:open-layout"));
      await waitFor(() => dialogOf(root).shown, "the layout panel");
      const sliders = () => Array.from(root.querySelectorAll("input[type=range]"), (input) => ({
        value: input.value, min: input.min, max: input.max, step: input.step, disabled: input.disabled,
        shown: input.closest("label").querySelector("output").textContent,
        label: input.getAttribute("aria-label"),
      }));
      const slide = (index, value) => {
        const input = root.querySelectorAll("input[type=range]")[index];
        input.value = String(value);
        input.dispatchEvent(new Event("input", {bubbles: true}));
      };
      const panel = {opened: {dialog: dialogOf(root), sliders: sliders()}};
      slide(0, 1000);
      panel.width = {status: dialogOf(root).status, applied: applied(), stored: stored()["/tools/ws/wide"],
                     sliders: sliders()};
      const setItem = Storage.prototype.setItem;
      Storage.prototype.setItem = () => { throw new DOMException("full", "QuotaExceededError"); };
      slide(1, 40);
      Storage.prototype.setItem = setItem;
      panel.unsaved = {status: dialogOf(root).status, applied: applied(), stored: stored()["/tools/ws/wide"]};

      // Below 1280 px of viewport width the page's own columns come back.
      report({event: "await-resize", width: 1200});
      await waitFor(() => innerWidth < 1280, "the window to be narrower than 1280 px", 15000);
      await tick(100);
      panel.narrow = {...applied(), width: innerWidth, xl: matchMedia("(min-width: 1280px)").matches,
                      template: getComputedStyle(grid()).gridTemplateColumns};
      report({event: "await-resize", width: 1360});
      await waitFor(() => innerWidth >= 1280, "the window to be wide again", 15000);
      await tick(100);

      button(root, "Reset layout").click();
      await tick(50);
      panel.reset = {dialog: dialogOf(root), sliders: sliders(), applied: applied(),
                     stored: Object.keys(stored()).includes("/tools/ws/wide")};

      // A page without a column or a two-panel grid, then a page that is not a tool.
      service.go("/tools/ws/plain");
      await waitFor(() => !dialogOf(root).open, "the panel to close on the path change");
      await tick(100);
      window.dispatchEvent(new Event("corvale:open-layout"));
      await waitFor(() => dialogOf(root).shown, "the panel on a plain page");
      panel.plain = {sliders: sliders()};
      service.go("/dashboard");
      await waitFor(() => !dialogOf(root).open, "the panel to close again");
      await tick(100);
      window.dispatchEvent(new Event("corvale:open-layout"));
      await waitFor(() => dialogOf(root).shown, "the panel off a tool");
      panel.offTool = {dialog: dialogOf(root), sliders: sliders().length};
      button(root, "Close").click();
      await waitFor(() => !dialogOf(root).open, "the panel to close");

      // "Change background" hands over to the appearance dialog a moment later.
      service.go("/tools/ws/notes");
      await tick(300);
      window.dispatchEvent(new Event("corvale:open-layout"));
      await waitFor(() => dialogOf(root).shown, "the panel on notes");
      let raisedAfter = null;
      const clicked = performance.now();
      window.addEventListener("corvale:open-appearance", () => { raisedAfter = performance.now() - clicked; },
                              {once: true});
      button(root, "Change background").click();
      await waitFor(() => raisedAfter !== null, "corvale:open-appearance");
      await waitFor(() => dialogOf(appearance()) && dialogOf(appearance()).shown, "the appearance dialog");
      panel.background = {raisedAfter, layoutOpen: dialogOf(root).open, appearance: dialogOf(appearance()).title};
      results.panel = panel;
      report({event: "layout", ...results});
    }
  } catch (error) {
    ws.fail("layout", error);
  }
})();
