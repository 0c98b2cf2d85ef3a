// The about and updates panels: what they show, the Store website road, and the app store
// road that closes Corvale (refused while the page is busy, then held by unsaved changes).
(async () => {
  const {step, installed, tick, until, panels, panelButton, panelsRoot, call} = window.desk;
  await installed();
  const run = document.getElementById("run");
  const statusLine = () => panelsRoot().querySelector(".body [role=status]");
  const launched = async (label) => {
    panelButton(label).click();
    await until(() => !panelButton(label).disabled && statusLine().textContent.length > 0
      && !statusLine().textContent.startsWith("Opening"), "the hand-off's outcome");
    return {status: statusLine().textContent, failed: statusLine().classList.contains("failed")};
  };

  await step("about", async () => {
    window.dispatchEvent(new Event("corvale:open-about"));
    await until(() => panels().buttons.length === 4, "the about panel");
    const about = panels();
    const logo = panelsRoot().querySelector(".body img").src;
    return {about, logo};
  });

  await step("updates", async () => {
    panelButton("Check for updates").click();
    await until(() => panels().kind === "updates" && panels().buttons.length === 2, "the updates panel");
    const shown = panels();
    const box = panelsRoot().querySelector(".body input[type=checkbox]");
    const web = await launched("Use the Store website");
    return {shown, checked: box.checked, web};
  });

  await step("refused-while-busy", async () => {
    run.textContent = "Rendering…";
    run.disabled = true;
    await tick(400);
    return await launched("Open your app store");
  });

  await untilFlag("looked");  // the test sees no store launched before this step opens it
  await step("store-then-close", async () => {
    run.textContent = "Run";
    run.disabled = false;
    const notes = document.getElementById("notes");
    notes.value = "unsaved";
    notes.dispatchEvent(new InputEvent("input", {bubbles: true}));
    // No wait: the forced report before the hand-off carries the unsaved changes. Once the
    // store is open the close request is held, and the confirmation replaces the panel.
    panelButton("Open your app store").click();
    await until(() => panels().kind === "close", "the close confirmation", 20000);
    return {then: panels().title};
  });
})();
