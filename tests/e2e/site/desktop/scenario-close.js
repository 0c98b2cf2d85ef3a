// The close confirmation: each close request of the test is answered in another way, in
// turn: "Keep working", Escape, then "Close Corvale". After each refusal the page tries to
// confirm a close that is no longer pending, which must change nothing.
(async () => {
  const {step, installed, tick, until, panels, panelButton, panelsRoot, key, call} = window.desk;
  await installed();
  const notes = document.getElementById("notes");
  notes.value = "unsaved";
  notes.dispatchEvent(new InputEvent("input", {bubbles: true}));
  await tick(500);
  await step("dirty", async () => ({dirty: (await call("desktop_state", {})).dirty}));

  let asked = 0;
  window.addEventListener("corvale:confirm-close", async () => {
    const turn = ++asked;
    await step("asked-" + turn, async () => {
      const shown = await until(() => panels().kind === "close" && panels(), "the close confirmation");
      const panel = panelsRoot().querySelector("section[role=dialog]");
      const box = panel.getBoundingClientRect();
      const answer = {shown, centred: Math.abs((box.left + box.right) / 2 - innerWidth / 2) < 2};
      if (turn === 1) panelButton("Keep working").click();
      else if (turn === 2) key(panelsRoot().activeElement, "Escape");
      else {
        // Reported before the answer: the process may end before a later report leaves.
        setTimeout(() => panelButton("Close Corvale").click(), 300);
        return answer;
      }
      answer.closedPanel = panels().kind;
      await tick(300);
      // Nothing is pending any more: this must not close the window.
      answer.lateConfirm = await call("desktop_confirm_close", {close: true});
      return answer;
    });
  });
})();
