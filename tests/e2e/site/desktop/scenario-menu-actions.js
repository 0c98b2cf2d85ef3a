// The menu rows that the native side carries out, clicked as the user clicks them: Exit
// while a save is under way, Show last download once a file is saved, the panel rows,
// then (after the test's Ctrl+R) Help center. The test plays the dialog, the keys and the
// file manager.
(async () => {
  const {step, installed, tick, until, menu, menuRoot, menuRow, panels, panelsRoot, panelButton, key, call} = window.desk;
  await installed();
  const visit = Number(sessionStorage.getItem("menu-visits") || "0") + 1;
  sessionStorage.setItem("menu-visits", String(visit));
  const button = menuRoot().querySelector("button[aria-haspopup]");
  const click = (label) => {
    button.click();
    menuRow(label).click();
  };
  const navigation = () => performance.getEntriesByType("navigation")[0].type;

  if (visit === 1) {
    let asked = 0;
    window.addEventListener("corvale:confirm-close", () => asked++);
    await step("exit-during-save", async () => {
      // A save between its dialog and its first chunk: recent, so the close must ask.
      const ticket = await call("begin_download", {name: "menu.txt", size: 4});
      click("Exit Corvale");
      const shown = await until(() => asked === 1 && panels().kind === "close" && panels(), "the close confirmation");
      panelButton("Keep working").click();
      await call("cancel_download", {token: ticket.token});
      const outcome = await window.__CORVALE_NATIVE_DOWNLOADS__.saveBlob(new Blob(["menu"], {type: "text/plain"}),
        "menu.txt");
      return {shown, outcome, asked, toasts: menu().toasts};
    });
    await step("last-download", async () => {
      click("Show last download");
      await tick(1000);
      return {toasts: menu().toasts};
    });
    await step("panel-rows", async () => {
      const kinds = [];
      for (const label of ["Downloads", "About Corvale"]) {
        click(label);
        kinds.push(await until(() => panels().kind, label + "'s panel"));
        key(panelsRoot().activeElement, "Escape");
        await until(() => !panels().kind, "the panel to close");
      }
      return {kinds, navigation: navigation()};
    });
  } else if (visit === 2) {
    await step("reloaded", async () => ({navigation: navigation()}));
    // A page that keeps Ctrl+R for itself is not reloaded by the key.
    window.addEventListener("keydown", (event) => {
      if (event.ctrlKey && event.key === "r") event.preventDefault();
    });
    let seen = 0;
    window.addEventListener("keydown", (event) => event.ctrlKey && event.key === "r" && seen++);
    await step("kept-key", async () => ({}));
    await until(() => seen > 0, "the test's Ctrl+R", 30000);
    await tick(1500);
    await step("not-reloaded", async () => ({seen}));
    click("Help center");
  }
})();
