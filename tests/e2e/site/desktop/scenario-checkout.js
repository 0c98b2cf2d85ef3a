// The checkout hand-off: the wall over the service's checkout page, the browser hand-off
// with the query carried over, the purchase check, and the wall going when the page leaves.
(async () => {
  const {step, installed, tick, until, panels, panelButton, panelsRoot} = window.desk;
  window.refreshCorvaleCredits = () => { window.creditsRefreshed = (window.creditsRefreshed || 0) + 1; };
  await installed();
  const main = () => document.getElementById("app-main-content");
  const wallStatus = () => panelsRoot().querySelector(".wall [role=status]");
  const move = (path) => {
    history.pushState({}, "", path);
    window.dispatchEvent(new PopStateEvent("popstate"));
  };
  const press = async (label, idle) => {
    panelButton(label).click();
    await until(() => panelButton(idle || label) && !panelButton(idle || label).disabled &&
      wallStatus().textContent && !/…$/.test(wallStatus().textContent), label + " to finish");
    return {status: wallStatus().textContent, failed: wallStatus().classList.contains("failed")};
  };

  await step("wall", async () => {
    const wall = await until(() => panels().wall, "the checkout wall");
    return {wall, label: panelsRoot().querySelector(".wall").getAttribute("aria-label"), inert: main().inert,
      lock: main().dataset.corvaleCheckoutLock};
  });

  await step("continue", async () => press("Continue in browser"));

  await step("check", async () => ({...(await press("Check payment")), refreshed: window.creditsRefreshed || 0}));

  await step("left", async () => {
    move("/dashboard");
    await until(() => !panels().wall, "the wall to go");
    return {inert: main().inert, lock: main().dataset.corvaleCheckoutLock === undefined ? null : main().dataset.corvaleCheckoutLock};
  });

  await step("market-lookup", async () => {
    move("/checkout?plan=team");
    await until(() => panels().wall && /Checkout in/.test(panels().wall), "the market");
    return {wall: panels().wall, inert: main().inert};
  });
})();
