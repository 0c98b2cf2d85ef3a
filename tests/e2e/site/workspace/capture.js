// Screen capture on a tool page: a real click raises "corvale:capture", the engine's mock
// screen is granted to the page and lands in the crop view; frames inside the page, of the
// same or another service origin, are refused.
(async () => {
  const {tick, waitFor, workspace, dialogOf, bodyPadding, button} = ws;

  function fixed(element, top) {
    element.style.cssText = `position:fixed;left:40px;top:${top}px;width:320px;height:100px;z-index:2147483000`;
    document.body.append(element);
    return element;
  }
  const centre = (element) => {
    const r = element.getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
  };
  const messages = [];
  window.addEventListener("message", (event) => messages.push(event.data));

  try {
    const start = fixed(document.createElement("button"), 200);
    start.textContent = "Capture";
    // Raised in the click's own turn, so the user's activation is still there.
    start.addEventListener("click", () => window.dispatchEvent(new Event("corvale:capture")));
    await tick(300);
    await report({event: "await-click", point: centre(start)});
    const main = await waitFor(() => {
      const root = workspace();
      const image = root && root.querySelector('img[alt="Choose the area to edit"]');
      if (image && image.naturalWidth) {
        return {crop: true, width: image.naturalWidth, height: image.naturalHeight, padding: bodyPadding(root)};
      }
      const dialog = dialogOf(root);
      if (dialog && dialog.statusError) return {crop: false, status: dialog.status, padding: bodyPadding(root)};
      return null;
    }, "the captured screen", 30000);
    button(workspace(), "Close").click();
    await waitFor(() => !dialogOf(workspace()).open, "the dialog to close");

    const frames = {};
    for (const [name, origin] of [["other-origin", "https://corvale.studio"], ["same-origin", location.origin]]) {
      messages.length = 0;
      const frame = fixed(document.createElement("iframe"), 360);
      frame.allow = "display-capture";
      frame.src = `${origin}/workspace/frame-capture.html`;
      await waitFor(() => messages.some((m) => m && m.frameReady), `the ${name} frame`);
      await tick(200);
      await report({event: "await-click", point: centre(frame)});
      const answer = await waitFor(() => messages.find((m) => m && m.frameCapture), `the ${name} frame's answer`);
      frames[name] = answer.frameCapture;
      frame.remove();
    }
    report({event: "capture", main, frames});
  } catch (error) {
    ws.fail("capture", error);
  }
})();
