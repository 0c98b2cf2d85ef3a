// The appearance benchmark's page, a tool page with the scene of one theme. In the
// application the test presses a key for each state it measures, and the page sets it the
// way a user does, in the appearance dialog: "m" the scene moving, "p" the scene paused by
// its motion box, "o" the page's own background ("Use original"). In the bench's bare
// window (?scenario=bench&bare=N, N the launch), which has only the appearance script, the
// scene moves.
(async () => {
  const {waitFor, appearance, dialogOf, button} = ws;
  const KEY = "corvale.desktop.appearance.v1";
  const THEME = "violet";
  const launch = new URLSearchParams(location.search).get("bare");
  const bare = launch !== null;
  if (!ws.memory.get("seeded", false)) {
    ws.memory.set("seeded", true);
    localStorage.setItem(KEY, JSON.stringify({theme: THEME, motion: true, tools: {}}));
    location.reload();
    return;
  }
  const scene = () => document.getElementById("corvale-desktop-atmosphere");
  const moving = () => (scene() ? scene().getAttribute("data-moving") : "none");
  const shown = (state) => ({moving: moving() === "true", paused: moving() === "false", original: moving() === "none"})[state];
  const size = () => [innerWidth, innerHeight];

  async function use(state) {
    window.dispatchEvent(new Event("corvale:open-appearance"));
    await waitFor(() => dialogOf(appearance()).shown, "the appearance dialog");
    const root = appearance();
    if (state === "original") {
      button(root, "Use original").click();
    } else {
      root.querySelector(`button[data-theme="${THEME}"]`).click();
      const motionBox = root.querySelectorAll("input[type=checkbox]")[1];
      if (motionBox.checked !== (state === "moving")) motionBox.click();
    }
    button(root, "Close appearance").click();
    await waitFor(() => !dialogOf(root).open, "the dialog to close");
  }

  try {
    await waitFor(() => document.hasFocus() && moving() === "true", "a moving scene", 30000);
    if (bare) {
      report({event: "bench-bare", launch, size: size()});
      return;
    }
    report({event: "bench-ready", size: size()});
    const states = {m: "moving", p: "paused", o: "original"};
    let asked = 0;
    window.addEventListener("keydown", async (event) => {
      const state = states[event.key];
      if (!state) return;
      asked += 1;
      const seq = asked;
      try {
        await use(state);
        await waitFor(() => shown(state), `the scene ${state}`, 15000);
        report({event: "bench-state", state, seq, size: size()});
      } catch (error) {
        ws.fail("bench-state", error);
      }
    });
  } catch (error) {
    ws.fail(bare ? "bench-bare" : "bench-ready", error);
  }
})();
