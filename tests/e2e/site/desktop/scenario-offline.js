// The offline banner: shown once for two offline events; "Try again" keeps it while the
// service is unreachable and removes it once any answer comes. The test presses the button
// twice: first while the stand-in holds the probe until the banner gives it up (the test
// raises the flag "givenup" once it has), then, once the page has reported the first
// press, with the service answering; the page logs what the banner did after each press.
(async () => {
  const {step, installed, until, panels, panelsRoot} = window.desk;
  await installed();
  window.dispatchEvent(new Event("offline"));
  window.dispatchEvent(new Event("offline"));
  const log = [];
  const banner = () => panelsRoot().querySelector(".banner");
  const button = banner().querySelector("button");
  const outcome = () => log.push(banner() ? "kept" : "removed");
  button.addEventListener("click", async () => {
    if (log.length === 0) {
      await untilFlag("givenup");
    } else {
      await until(() => !banner(), "the banner to go", 30000).catch(() => {});
    }
    outcome();
    report({event: "press", log});
  });
  const rect = button.getBoundingClientRect();
  await step("banner", async () => ({count: panelsRoot().querySelectorAll(".banner").length, text: panels().banner,
    role: banner().getAttribute("role"), button: [rect.left + rect.width / 2, rect.top + rect.height / 2]}));
  await until(() => log.length === 2, "two presses", 120000);
  await step("pressed", async () => ({log}));
  await untilFlag("counted");  // the test counts the probes first
  // Going online probes once by itself.
  window.dispatchEvent(new Event("offline"));
  window.dispatchEvent(new Event("online"));
  await until(() => !banner(), "the banner to go after online", 30000);
  await step("online", async () => ({gone: true}));
})();
