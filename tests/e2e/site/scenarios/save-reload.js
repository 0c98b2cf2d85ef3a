// A page reload in the middle of a save; the next document reports what the list says.
(async () => {
  const {bigBlob, waitNotice, progressOf, rows, step} = window.saving;
  if (sessionStorage.getItem("save-reloaded") === "1") {
    await step("after-reload", async () => ({downloads: await rows()}));
    return;
  }
  await step("before-reload", async () => {
    __CORVALE_NATIVE_DOWNLOADS__.saveBlob(bigBlob(128, 9), "reloaded.bin").catch(() => {});
    const progress = progressOf(await waitNotice((n) => (progressOf(n) || 0) >= 2));
    return {progress, downloads: await rows()};
  });
  sessionStorage.setItem("save-reloaded", "1");
  location.reload();
})();
