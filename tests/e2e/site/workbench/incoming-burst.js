// Counts the "corvale:incoming-file" events of a burst of launches that each hand over a
// file of their own: the app raises one per file it queued. After a quiet second it
// reports the count and what the queue holds then.
(() => {
  let count = 0;
  let quiet = null;
  window.addEventListener("corvale:incoming-file", () => {
    count++;
    clearTimeout(quiet);
    quiet = setTimeout(async () => {
      const queued = await window.__CORVALE_BRIDGE__.invoke("desktop_incoming_files", {});
      report({event: "burst", count, queued: queued.map((file) => file.name)});
    }, 1000);
  });
  // The app announces at the finished load what waits: the test's burst comes after that.
  window.addEventListener("load", () => loadSeenByApp().then(() => report({event: "ready"})));
})();
