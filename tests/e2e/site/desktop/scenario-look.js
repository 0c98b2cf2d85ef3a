// Shows each panel in turn for a screenshot, and reports what it shows: the downloads list
// of the remembered downloads that the test stored, about, updates, the close confirmation,
// the offline banner, the checkout wall and the display panel.
(async () => {
  const {installed, tick, until, panels, panelsRoot, comfortRoot, menuRoot, key, text} = window.desk;
  await installed();
  await tick(1500);  // the first paint of a new page comes late on a loaded machine
  const HOLD_MS = 2500;
  const show = async (name, open, ready, extra) => {
    open();
    await until(ready, name);
    await report({event: "look", name, ...panels(), ...(extra ? extra() : {})});
    await tick(HOLD_MS);
  };
  const rowColours = () => ({colours: [...panelsRoot().querySelectorAll(".status-word")].map((w) => getComputedStyle(w).color)});

  await show("downloads", () => window.dispatchEvent(new Event("corvale:open-downloads")),
    () => panels().rows.length > 0, rowColours);
  await show("about", () => window.dispatchEvent(new Event("corvale:open-about")),
    () => panels().buttons.length === 4);
  await show("updates", () => window.dispatchEvent(new Event("corvale:open-updates")),
    () => panels().buttons.length === 2);
  await show("close", () => window.dispatchEvent(new Event("corvale:confirm-close")),
    () => panels().kind === "close");
  key(panelsRoot().activeElement, "Escape");
  await show("offline", () => window.dispatchEvent(new Event("offline")), () => panels().banner);
  await show("checkout", () => {
    history.pushState({}, "", "/checkout?plan=pro&market=GLOBAL");
    window.dispatchEvent(new PopStateEvent("popstate"));
  }, () => panels().wall);
  history.pushState({}, "", "/");
  window.dispatchEvent(new PopStateEvent("popstate"));
  await until(() => !panels().wall, "the wall to go");
  await show("comfort", () => window.dispatchEvent(new Event("corvale:open-comfort")),
    () => comfortRoot().querySelector(".overlay.open"),
    () => ({comfort: text(comfortRoot().querySelector(".panel"))}));
  await report({event: "look", name: "end"});
})();
