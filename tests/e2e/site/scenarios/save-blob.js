// Three saves that must arrive whole: a random Blob behind a download anchor (its last chunk
// partial), a data: URL opened with window.open, and an empty Blob through saveBlob.
(async () => {
  const {MiB, randomBytes, sha256, notice, waitNotice, rows, step} = window.saving;
  const fileSaved = [];
  window.addEventListener("corvale:file-saved", (e) => fileSaved.push(e.detail));
  const saved = () => waitNotice((n) => n.title === "File saved" || n.title === "Download not saved");

  await step("anchor", async () => {
    const size = 3 * MiB + 18928;
    const bytes = randomBytes(size, 0x9e3779b9);
    const blob = new Blob([bytes], {type: "application/octet-stream"});
    const anchor = document.createElement("a");
    anchor.href = URL.createObjectURL(blob);
    anchor.download = "report:final.bin";
    document.body.appendChild(anchor);
    let clickEvents = 0;
    anchor.addEventListener("click", () => clickEvents++);
    const clickResult = anchor.click();
    const first = notice();
    const done = await saved();
    return {size, sha256: await sha256(bytes), clickResult, clickEvents, first, done, fileSaved: [...fileSaved],
            downloads: await rows()};
  });

  await step("data-url", async () => {
    const text = "Corvale saved this text.\n";
    const opened = window.open("data:text/plain;charset=utf-8," + encodeURIComponent(text), "_blank");
    const done = await saved();
    return {opened, done, fileSaved: [...fileSaved], downloads: await rows()};
  });

  await step("empty", async () => {
    const result = await __CORVALE_NATIVE_DOWNLOADS__.saveBlob(new Blob([]), "empty.txt");
    const done = await saved();
    return {result, done, card: document.getElementById("corvale-file-save-status").textContent,
            downloads: await rows()};
  });
})();
