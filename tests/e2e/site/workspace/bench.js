// The appearance benchmark's page: the scene of one theme on a tool page, moving, then
// paused by its own motion box, then the page's own background. The test measures the web
// process while each state lasts and presses a key ("n") to go on to the next.
(async () => {
  const {waitFor, appearance, dialogOf} = ws;
  const KEY = "corvale.desktop.appearance.v1";
  const theme = new URLSearchParams(location.search).get("theme") || ws.memory.get("theme", "violet");
  ws.memory.set("theme", theme);
  if (!ws.memory.get("seeded", false)) {
    ws.memory.set("seeded", true);
    localStorage.setItem(KEY, JSON.stringify({theme, motion: true, tools: {}}));
    location.reload();
    return;
  }
  const scene = () => document.getElementById("corvale-desktop-atmosphere");
  const state = () => (scene() ? scene().getAttribute("data-moving") : "none");
  const nextKey = () => new Promise((resolve) => {
    const seen = (event) => {
      if (event.key !== "n") return;
      window.removeEventListener("keydown", seen);
      resolve();
    };
    window.addEventListener("keydown", seen);
  });
  const use = async (fields) => {
    window.dispatchEvent(new Event("corvale:open-appearance"));
    await waitFor(() => dialogOf(appearance()).shown, "the appearance dialog");
    const root = appearance();
    if ("motion" in fields) root.querySelectorAll("input[type=checkbox]")[1].click();
    if (fields.original) Array.from(root.querySelectorAll("button")).find((b) => b.textContent === "Use original").click();
    root.querySelector("button[aria-label='Close appearance']").click();
    await waitFor(() => !dialogOf(root).open, "the dialog to close");
  };
  try {
    await waitFor(() => document.hasFocus() && state() === "true", "a moving scene", 30000);
    report({event: "bench-state", state: "moving", theme, size: [innerWidth, innerHeight]});
    await nextKey();
    await use({motion: false});
    await waitFor(() => state() === "false", "a paused scene");
    report({event: "bench-state", state: "paused", theme, size: [innerWidth, innerHeight]});
    await nextKey();
    await use({original: true});
    await waitFor(() => state() === "none", "no scene");
    report({event: "bench-state", state: "original", theme, size: [innerWidth, innerHeight]});
  } catch (error) {
    ws.fail("bench-state", error);
  }
})();
