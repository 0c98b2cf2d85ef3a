// The interface size: chosen in the display panel, kept by the next page load and by the
// next start, and stepped with the zoom keys (the test presses them). The page reads the
// web view's zoom back as its own width in CSS pixels.
(async () => {
  const {step, installed, tick, until, comfortRoot, label, call} = window.desk;
  await installed();
  const visit = Number(sessionStorage.getItem("zoom-visits") || "0") + 1;
  sessionStorage.setItem("zoom-visits", String(visit));
  const state = () => call("desktop_comfort_state", {});
  // The zoom is applied when the page has finished loading: wait for the width to settle.
  const settledWidth = async () => {
    let last = innerWidth;
    for (let same = 0; same < 5; await tick(100)) same = innerWidth === last ? same + 1 : (last = innerWidth, 0);
    return innerWidth;
  };
  const choice = (text) => [...comfortRoot().querySelectorAll(".choice")].find((b) => label(b) === text);
  const status = () => label(comfortRoot().querySelector("[role=status]"));

  const first = await state();
  if (visit === 1 && first.zoom === 100) {
    await step("zoomed", async () => {
      const before = await settledWidth();
      window.dispatchEvent(new Event("corvale:open-comfort"));
      await until(() => choice("125%") && !choice("125%").disabled, "the panel's choices");
      choice("125%").click();
      await until(() => status() === "Saved on this computer.", "the saved status");
      await until(() => innerWidth < before * 0.9, "the new zoom");
      return {before, width: await settledWidth(), state: await state(),
        pressed: [...comfortRoot().querySelectorAll("[aria-pressed=true]")].map(label)};
    });
    await tick(1500);  // the test takes its screenshot of the open panel meanwhile
    location.reload();
  } else if (visit === 2) {
    await step("reloaded", async () => ({width: await settledWidth(), state: await state()}));
  } else {
    // A new start: the test steps the zoom with the keys.
    await step("restarted", async () => ({width: await settledWidth(), state: first}));
    for (const name of ["stepped-down", "reset"]) {
      const before = (await state()).zoom;
      for (let i = 0; i < 600 && (await state()).zoom === before; i++) await tick(50);
      await step(name, async () => ({width: await settledWidth(), state: await state()}));
    }
  }
})();
