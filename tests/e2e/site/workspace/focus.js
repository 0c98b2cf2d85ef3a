// Focus mode on a tool page: by the page event, by the keys the test presses (xdotool) in
// and outside editable places, the exit button, a client-side path change, and pages that
// are not tools.
(async () => {
  const {tick, waitFor, workspace, dialogOf, bodyPadding, button, pressed} = ws;
  const out = {};
  try {
    const root = await waitFor(workspace, "the workspace host");
    const on = () => document.documentElement.hasAttribute("data-corvale-focus");
    const toggle = () => window.dispatchEvent(new Event("corvale:toggle-focus"));
    const exitButton = () => button(root, "Exit focus mode \u00b7 Esc");
    const look = () => {
      const style = (selector) => getComputedStyle(document.querySelector(selector));
      const exit = exitButton();
      const box = exit.getBoundingClientRect();
      return {
        aside: style("aside").display,
        header: style("main > header").display,
        mainMargin: style("main").marginLeft,
        mainWidth: Math.round(document.querySelector("main").getBoundingClientRect().width),
        contentPadding: style("#app-main-content").paddingBottom,
        exitShown: getComputedStyle(exit).display !== "none",
        exitPlace: exit.checkVisibility() ? [Math.round(innerWidth - box.right), Math.round(box.top)] : null,
        exitZ: getComputedStyle(exit).zIndex,
      };
    };

    out.before = {on: on(), look: look()};
    toggle();
    out.byEvent = {on: on(), look: look()};
    toggle();
    out.byEventAgain = on();

    // Places to type in: plain fields, an editing host without "true" as its value, and a
    // custom element whose shadow root holds an editable area and a button.
    const content = document.getElementById("app-main-content");
    const textarea = document.createElement("textarea");
    const input = document.createElement("input");
    const editable = document.createElement("div");
    editable.setAttribute("contenteditable", "");
    editable.textContent = "editable";
    const widget = document.createElement("div");
    const inner = widget.attachShadow({mode: "open"});
    const shadowEditable = document.createElement("div");
    shadowEditable.setAttribute("contenteditable", "plaintext-only");
    shadowEditable.textContent = "shadow editable";
    const shadowButton = document.createElement("button");
    shadowButton.textContent = "shadow button";
    inner.append(shadowEditable, shadowButton);
    content.append(textarea, input, editable, widget);

    const focusOn = (element) => () => {
      if (element) element.focus();
      else if (document.activeElement) document.activeElement.blur();
    };
    const steps = [
      ["body", "ctrl+shift+f", focusOn(null)],
      ["textarea", "ctrl+shift+f", focusOn(textarea)],
      ["input-escape", "Escape", focusOn(input)],
      ["body-on", "ctrl+shift+f", focusOn(null)],
      ["editing-host", "ctrl+shift+f", focusOn(editable)],
      ["editing-host-escape", "Escape", focusOn(editable)],
      ["body-on-again", "ctrl+shift+f", focusOn(null)],
      ["shadow-editable", "ctrl+shift+f", focusOn(shadowEditable)],
      ["shadow-button", "ctrl+shift+f", focusOn(shadowButton)],
      ["with-alt", "ctrl+alt+shift+f", focusOn(null)],
      ["body-again", "ctrl+shift+f", focusOn(null)],
      ["escape", "Escape", focusOn(null)],
      ["on-for-dialog", "ctrl+shift+f", focusOn(null)],
    ];
    out.keys = [];
    for (const [name, key, prepare] of steps) {
      prepare();
      await tick(30);
      const seen = await pressed({name, key});
      out.keys.push({name, on: on(), prevented: seen.defaultPrevented});
    }

    // Esc with one of the script's dialogs open closes the dialog, not focus mode.
    window.dispatchEvent(new Event("corvale:open-layout"));
    await waitFor(() => dialogOf(root).shown, "the layout dialog");
    const seen = await pressed({name: "escape-in-dialog", key: "Escape"});
    await waitFor(() => !dialogOf(root).open, "the dialog to close");
    out.escapeInDialog = {on: on(), prevented: seen.defaultPrevented};

    exitButton().click();
    out.afterExitButton = {on: on(), exitShown: look().exitShown};

    // A client-side move to another tool turns focus mode off.
    toggle();
    out.onBeforeMove = on();
    service.go("/tools/ws/wide");
    await waitFor(() => !on(), "focus mode to end after the path change", 3000).catch(() => {});
    out.afterMove = on();

    // Pages that are not tools: the event shows a hint, the keys do nothing.
    out.elsewhere = [];
    for (const path of ["/dashboard", "/tools/x/widget-test"]) {
      service.go(path);
      await tick(250);
      toggle();
      await waitFor(() => dialogOf(root).shown, "the focus mode hint");
      out.elsewhere.push({path, on: on(), dialog: dialogOf(root), padding: bodyPadding(root)});
      button(root, "Close").click();
      await waitFor(() => !dialogOf(root).open, "the hint to close");
    }
    const onDashboard = await pressed({name: "dashboard-keys", key: "ctrl+shift+f"});
    out.dashboardKeys = {on: on(), prevented: onDashboard.defaultPrevented, dialogOpen: dialogOf(root).open};

    report({event: "focus", ...out});
  } catch (error) {
    ws.fail("focus", error);
  }
})();
