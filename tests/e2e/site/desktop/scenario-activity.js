// Activity reports of a tool page: what busy, unsaved changes and the tool page become in
// the shell (read back with desktop_state after the 180 ms debounce has passed).
(async () => {
  const {step, installed, tick, call} = window.desk;
  await installed();
  const settled = async () => {
    await tick(500);
    const state = await call("desktop_state", {});
    return [state.busy, state.dirty, state.lastTool];
  };
  const type = (id) => {
    const field = document.getElementById(id);
    field.value += "x";
    field.dispatchEvent(new InputEvent("input", {bubbles: true, inputType: "insertText", data: "x"}));
  };
  const move = (path) => {
    history.pushState({}, "", path);
    window.dispatchEvent(new PopStateEvent("popstate"));
  };
  const run = document.getElementById("run");

  await step("activity", async () => {
    const seen = {};
    seen.installed = await settled();
    for (const id of ["find", "secret", "mail"]) type(id);
    seen.uncountedFields = await settled();
    type("notes");
    seen.typed = await settled();
    run.textContent = "Processing…";
    run.disabled = true;
    seen.processing = await settled();
    run.textContent = "Run";
    seen.disabledWithoutBusyWord = await settled();
    run.disabled = false;
    move("/dashboard");
    seen.leftTool = await settled();
    move("/tools/desk/editor?scenario=activity");
    type("notes");
    seen.backAndTyped = await settled();
    window.dispatchEvent(new CustomEvent("corvale:file-saved", {detail: {name: "x.txt"}}));
    seen.fileSaved = await settled();
    // Changes every 60 ms keep postponing the report: busy shows only once they stop.
    const burst = setInterval(() => run.toggleAttribute("aria-busy"), 60);
    run.textContent = "Exporting";
    run.disabled = true;
    await tick(900);
    seen.duringBurst = (await call("desktop_state", {})).busy;
    clearInterval(burst);
    seen.afterBurst = await settled();
    return {seen};
  });
})();
