// The downloads panel: the keys, the empty list, then a save that the test opens the list on
// (Ctrl+J) while it waits in the save dialog: the list shows it saving, polls, and shows it
// saved; then a row button and clearing the list.
(async () => {
  const {step, installed, tick, until, panels, panelButton, panelsRoot, key, call} = window.desk;
  await installed();
  const keys = (extra) => document.body.dispatchEvent(new KeyboardEvent("keydown",
    {key: "j", code: "KeyJ", ctrlKey: true, bubbles: true, cancelable: true, ...extra}));
  let saved = null;

  await step("ready", async () => {
    // Ctrl+Shift+J and Ctrl+Alt+J are not the downloads key.
    const notTaken = [keys({shiftKey: true, key: "J"}), keys({altKey: true})];
    await tick(300);
    return {notTaken, kind: panels().kind};
  });

  // The test presses the real Ctrl+J.
  await step("empty", async () => {
    const empty = await until(() => /appear here/.test(panels().body || "") && panels(), "the empty list", 30000);
    key(panelsRoot().activeElement, "Escape");
    return {empty, closed: panels().kind};
  });

  // The save waits in its (modal) dialog; the list is opened as the app menu opens it.
  await step("started", async () => {
    const bytes = new Uint8Array(1536 * 1024).fill(65);
    saved = window.__CORVALE_NATIVE_DOWNLOADS__.saveBlob(new Blob([bytes], {type: "text/plain"}), "report.txt");
    for (let i = 0; i < 100 && !(await call("desktop_state", {})).downloads.some((r) => r.status === "saving"); i++) {
      await tick(50);
    }
    window.dispatchEvent(new Event("corvale:open-downloads"));
    return {};
  });

  await step("saving", async () => {
    const saving = await until(() => panels().rows.find((r) => /^Saving/.test(r.meta)) && panels(), "a saving row", 30000);
    // Each row button's marker, by which the list gives the focus back after a redraw.
    const markers = () => Array.from(panelsRoot().querySelectorAll(".row button"), (b) => b.dataset.downloadAction);
    const savingMarkers = markers();
    // The list draws itself again while the row is saving: the row's element is replaced.
    const first = panelsRoot().querySelector(".row");
    const redrawn = await until(() => panelsRoot().querySelector(".row") !== first, "a redraw", 3000).catch(() => false);
    const outcome = await saved;
    const done = await until(() => panels().rows.find((r) => /^Saved/.test(r.meta)) && panels(), "the saved row");
    const id = (await call("desktop_state", {})).downloads[0].id;
    return {saving, redrawn: Boolean(redrawn), outcome, done, id, markers: {saving: savingMarkers, done: markers()}};
  });

  await step("reveal", async () => {
    panelButton("Show in folder").click();
    await tick(800);
    return {errors: panels().errors};
  });

  await step("cleared", async () => {
    panelButton("Clear finished downloads").click();
    const question = panels();
    panelButton("Clear list").click();
    await until(() => /appear here/.test(panels().body || ""), "the empty list");
    return {question, after: panels()};
  });
})();
