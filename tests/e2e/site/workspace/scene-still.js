// The scene under the reduced-motion preference (the test turns the desktop's animations
// off): shown, but nothing in it moves or stays moved.
(async () => {
  const {tick, waitFor, appearance, dialogOf} = ws;
  const KEY = "corvale.desktop.appearance.v1";
  try {
    if (!ws.memory.get("seeded", false)) {
      ws.memory.set("seeded", true);
      localStorage.setItem(KEY, JSON.stringify({theme: "aurora", motion: true, tools: {}}));
      location.reload();
      return;
    }
    await waitFor(() => document.hasFocus(), "the window to have focus", 15000);
    const scene = await waitFor(() => document.getElementById("corvale-desktop-atmosphere"), "the scene");
    const moved = ".light, .material, .sheen";
    const look = () => [...scene.querySelectorAll(moved), scene.querySelector(".plane.a")]
      .map((e) => getComputedStyle(e).transform);
    const first = look();
    await tick(600);
    window.dispatchEvent(new Event("corvale:open-appearance"));
    await waitFor(() => dialogOf(appearance()).shown, "the appearance dialog");
    const motionBox = appearance().querySelectorAll("input[type=checkbox]")[1];
    report({event: "scene-still", reduced: matchMedia("(prefers-reduced-motion: reduce)").matches,
            moving: scene.getAttribute("data-moving"), first, later: look(),
            movements: Array.from(scene.querySelectorAll(moved), (e) => e.getAnimations().length),
            motionBox: {disabled: motionBox.disabled, checked: motionBox.checked},
            hint: appearance().querySelector(".hint").textContent});
  } catch (error) {
    ws.fail("scene-still", error);
  }
})();
