// Dragging a saved file out: the test holds the button down on a "Drag file" button, moves
// the pointer (the page's drag starts and hands over to the app), then drops on another
// program's window or presses Esc.
(async () => {
  const {tick} = ws;
  const centre = (element) => {
    const r = element.getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
  };
  function dragButton(top, label) {
    const element = document.createElement("button");
    element.textContent = label;
    element.style.cssText = `position:fixed;left:60px;top:${top}px;width:200px;height:60px;z-index:2147483000`;
    document.body.append(element);
    return element;
  }

  try {
    const errors = [];
    // The download panel's road: the workspace script's binding.
    const bound = dragButton(200, "Drag file");
    window.__CORVALE_NATIVE_WORKSPACE__.bindDrag(bound, "saved-1", (sentence) => errors.push(sentence));
    // The command's own answer, seen by a button of the test.
    const replies = [];
    const direct = dragButton(300, "Drag file (reply)");
    direct.draggable = true;
    direct.addEventListener("dragstart", (event) => {
      event.preventDefault();
      settle("desktop_drag_file", {id: "saved-1"}).then((reply) => replies.push(reply));
    });
    const look = {draggable: bound.draggable, cursor: bound.style.cursor, label: bound.getAttribute("aria-label")};
    await tick(300);

    const steps = [];
    for (const [name, element, escape] of [["bound-drop", bound, false], ["reply-drop", direct, false],
                                           ["reply-escape", direct, true]]) {
      const before = replies.length;
      await report({event: "await-drag", name, point: centre(element), escape});
      // The test presses a key once its drag is over.
      await ws.pressed({key: "F9"});
      if (element === direct) await ws.waitFor(() => replies.length > before, "the reply", 30000);
      steps.push({name, reply: element === direct ? replies[replies.length - 1] : null});
    }
    report({event: "drag", look, steps, errors});
  } catch (error) {
    ws.fail("drag", error);
  }
})();
