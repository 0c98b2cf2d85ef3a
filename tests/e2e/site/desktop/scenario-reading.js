// Guide text sizes on a tool page: paragraphs and list items of guide sections grow with
// the reading size, their own inline values come back at 100, other text never changes,
// and a page that is not a tool page gets its own sizes back.
(async () => {
  const {step, installed, tick, until, comfortRoot, label} = window.desk;
  await installed();
  const choice = (text) => [...comfortRoot().querySelectorAll(".choice")].find((b) => label(b) === text);
  const status = () => label(comfortRoot().querySelector("[role=status]"));
  const look = (id) => {
    const el = document.getElementById(id);
    const computed = getComputedStyle(el);
    return {size: computed.fontSize, line: computed.lineHeight,
      inline: [el.style.getPropertyValue("font-size"), el.style.getPropertyPriority("font-size"),
        el.style.getPropertyValue("line-height"), el.style.getPropertyPriority("line-height")]};
  };
  const looks = () => ({p: look("guide-p"), li: look("guide-li"), result: look("result-p")});
  const choose = async (text) => {
    choice(text).click();
    await until(() => status() === "Saved on this computer." && !choice(text).disabled, text);
    return looks();
  };
  const move = (path) => {
    history.pushState({}, "", path);
    window.dispatchEvent(new PopStateEvent("popstate"));
  };

  await step("reading", async () => {
    window.dispatchEvent(new Event("corvale:open-comfort"));
    await until(() => choice("Larger") && !choice("Larger").disabled, "the panel's choices");
    const before = looks();
    const larger = await choose("Larger");
    const standard = await choose("Standard");
    await choose("Largest");
    // A paragraph added to the guide later is enlarged by the rescan.
    const added = document.createElement("p");
    added.id = "added-p";
    added.style.fontSize = "10px";
    document.getElementById("guide").appendChild(added);
    await until(() => added.style.fontSize === "13px", "the added paragraph");
    move("/tools/desk/editor/more/deep");
    await tick(400);
    const offTool = looks();
    move("/tools/desk/editor?scenario=reading");
    await tick(400);
    const back = looks();
    await choose("Standard");
    return {before, larger, standard, offTool, back};
  });
})();
