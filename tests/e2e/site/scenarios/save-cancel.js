// Saves that end early: the notice's Cancel button, the "corvale:cancel-save" event (first
// with a wrong id, which must change nothing), the save dialog closed, and the dialog failing.
(async () => {
  const {bigBlob, notice, button, waitNotice, progressOf, rows, step} = window.saving;
  const save = (blob, name) => __CORVALE_NATIVE_DOWNLOADS__.saveBlob(blob, name)
    .then((value) => ({value}), (error) => ({error: error instanceof Error ? error.message : String(error)}));
  const writing = (atLeast) => waitNotice((n) => progressOf(n) !== null && progressOf(n) >= atLeast);

  await step("cancel-button", async () => {
    const outcome = save(bigBlob(128, 7), "by-button.bin");
    const progress = await writing(1);
    button("Cancel").click();
    return {progress, outcome: await outcome, after: notice(), downloads: await rows()};
  });

  await step("cancel-event", async () => {
    const outcome = save(bigBlob(128, 8), "by-event.bin");
    const before = progressOf(await writing(1));
    const saving = (await rows()).find((row) => row.status === "saving");
    window.dispatchEvent(new CustomEvent("corvale:cancel-save", {detail: {id: saving.id + "x"}}));
    const later = progressOf(await writing(before + 2));
    window.dispatchEvent(new CustomEvent("corvale:cancel-save", {detail: {id: saving.id}}));
    return {before, later, savingId: saving.id, outcome: await outcome, after: notice(), downloads: await rows()};
  });

  // The test answers the next dialog with "cancel", then with a failure.
  await step("dialog-closed", async () => {
    const outcome = await save(new Blob(["x"]), "closed.txt");
    return {outcome, after: notice(), downloads: await rows()};
  });

  await step("dialog-failed", async () => {
    const outcome = await save(new Blob(["x"]), "failed.txt");
    return {outcome, after: notice(), downloads: await rows()};
  });
})();
