// The offline banner: shown once for two offline events; "Try again" keeps it while the
// service is unreachable and removes it once any answer comes. The test stops and starts
// the stand-in and presses the button; the page logs what the banner did after each press.
(async () => {
  const {step, installed, tick, until, panels, panelsRoot} = window.desk;
  await installed();
  window.dispatchEvent(new Event("offline"));
  window.dispatchEvent(new Event("offline"));
  const log = [];
  const banner = () => panelsRoot().querySelector(".banner");
  const button = banner().querySelector("button");
  button.addEventListener("click", () => setTimeout(() => log.push(banner() ? "kept" : "removed"), 2000));
  const rect = button.getBoundingClientRect();
  await step("banner", async () => ({count: panelsRoot().querySelectorAll(".banner").length, text: panels().banner,
    role: banner().getAttribute("role"), button: [rect.left + rect.width / 2, rect.top + rect.height / 2]}));
  await until(() => log.length === 2, "two presses", 60000);
  await step("pressed", async () => ({log}));
  await tick(1500);  // the test counts the probes meanwhile
  // Going online probes once by itself.
  window.dispatchEvent(new Event("offline"));
  window.dispatchEvent(new Event("online"));
  await until(() => !banner(), "the banner to go after online", 10000);
  await step("online", async () => ({gone: true}));
})();
