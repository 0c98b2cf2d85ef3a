// The workbench panel on a service page: the frame and its keyboard, the tasks drawer against
// the native task list, the task feed (task updates and the page's tool requests) and where
// the incoming files panel may open. Each step reports what the page saw.
(() => {
  const TOOL = "/tools/feed/check";
  const counts = {tasksReady: 0, capture: 0, clearFinished: 0, keydownOnWindow: 0};
  window.addEventListener("corvale:tasks-ready", () => counts.tasksReady++);
  window.addEventListener("corvale:capture", () => counts.capture++);
  window.addEventListener("corvale:clear-finished-tasks", () => counts.clearFinished++);
  window.addEventListener("keydown", () => counts.keydownOnWindow++);

  // The page's own fetch, which the injected script wraps at load: tool requests get canned
  // answers (the stand-in has no tool API) except /api/tools/real, which goes out for real.
  const realFetch = window.fetch;
  const stub = {returned: [], errors: []};
  window.fetch = function (input, init) {
    const url = String(input instanceof Request ? input.url : input);
    let answer;
    if (url.includes("/api/tools/ok")) answer = Promise.resolve(new Response("{}", {status: 200}));
    else if (url.includes("/api/tools/fail")) answer = Promise.resolve(new Response("no", {status: 500}));
    else if (url.includes("/api/tools/throw")) answer = Promise.reject(new TypeError("network down"));
    else if (url.includes("/api/tools/abort")) answer = Promise.reject(new DOMException("stopped", "AbortError"));
    else answer = Reflect.apply(realFetch, this, [input, init]);
    stub.returned.push(answer);
    return answer;
  };
  const stubFetch = window.fetch;

  const call = (command, payload) => window.__CORVALE_BRIDGE__.invoke(command, payload);
  const heading = () => document.querySelector("#app-main-content h1");
  const setHeading = (...parts) => {
    let h = heading();
    if (!h) document.getElementById("app-main-content").appendChild(h = document.createElement("h1"));
    h.replaceChildren(...parts);
  };
  const go = (path) => history.replaceState(null, "", path);
  const rowsDrawn = () => wb.$$(".body article").map((a) => ({
    title: a.querySelector(".task-title").textContent,
    tag: a.querySelector(".tag").textContent,
    state: a.querySelector(".tag").dataset.state,
    info: a.querySelector(".task-info").textContent,
    bar: a.querySelector(".progress") ? {
      label: a.querySelector(".progress").getAttribute("aria-label"),
      width: a.querySelector(".progress .fill").style.width,
      indeterminate: a.querySelector(".progress").classList.contains("indeterminate"),
    } : null,
    buttons: Array.from(a.querySelectorAll("button"), (b) => b.dataset.taskAction),
  }));
  const taskUpdate = (id, title, status, extra = {}) => wb.raise("corvale:task-update", {
    id, title, tool: TOOL, status, kind: "processing", progress: null, hasResult: false, canRetry: false, ...extra});
  const nativeTasks = async () => (await call("desktop_tasks", {})).map((t) => ({id: t.id, title: t.title, tool: t.tool,
    status: t.status, kind: t.kind, progress: t.progress}));

  async function frame() {
    const out = {};
    const host = wb.host();
    out.host = {count: document.querySelectorAll("#corvale-desktop-workbench").length,
                ignore: host.getAttribute("data-html2canvas-ignore"), parentIsBody: host.parentNode === document.body,
                shadow: host.shadowRoot !== null, style: host.getAttribute("style")};
    out.tasksReady = counts.tasksReady;
    out.fetchWrapped = window.fetch !== stubFetch;
    out.closedAtStart = wb.panel();

    document.getElementById("outside").focus();
    wb.raise("corvale:offer-capture");
    out.capture = await wb.opened("Capture and edit");
    const panel = wb.$(".panel");
    out.dialog = [panel.getAttribute("role"), panel.getAttribute("aria-modal"), panel.getAttribute("aria-labelledby")];
    out.zIndex = getComputedStyle(wb.$(".overlay")).zIndex;

    // Tab wraps at both ends; Shift+Tab from the first control goes to the last.
    wb.button("Done").focus();
    out.tabFromLast = [wb.key("Tab"), wb.panel().focused];
    out.shiftTabFromFirst = [wb.key("Tab", true), wb.panel().focused];
    wb.button("Choose screen or window").focus();
    out.tabInMiddle = [wb.key("Tab"), wb.panel().focused];
    document.getElementById("outside").focus();
    out.tabFromOutside = [wb.key("Tab"), wb.panel().focused];

    // Escape: default prevented, the page never sees it, focus back where it was.
    wb.button("Close").focus();
    const seenBefore = counts.keydownOnWindow;
    out.escapePrevented = wb.key("Escape");
    out.escapeReachedPage = counts.keydownOnWindow - seenBefore;
    out.afterEscape = await wb.closed();
    out.focusBack = document.activeElement && document.activeElement.id;
    out.escapeWhenClosed = wb.key("Escape");

    // The offer's button closes the panel and asks the capture tool.
    wb.raise("corvale:offer-capture");
    await wb.opened("Capture and edit");
    wb.button("Choose screen or window").click();
    out.afterChoose = await wb.closed();
    out.captureEvents = counts.capture;
    // The capture tool answered with its own dialog: close it again.
    const workspace = document.getElementById("corvale-desktop-workspace");
    const captureDialog = workspace && workspace.shadowRoot.querySelector("dialog");
    if (captureDialog && captureDialog.open) {
      captureDialog.querySelector("button.close").click();
      await wb.until(() => !captureDialog.open, "the capture dialog to close");
    }

    // A click on the backdrop closes; a click inside the panel does not.
    wb.raise("corvale:offer-capture");
    await wb.opened("Capture and edit");
    wb.$(".body").click();
    out.afterInsideClick = wb.panel().open;
    wb.$(".overlay").click();
    out.afterBackdrop = await wb.closed();
    return out;
  }

  async function drawerEmpty() {
    wb.raise("corvale:open-tasks");
    const opened = await wb.opened("Your tasks");
    const drawn = await wb.until(() => wb.$(".empty") && wb.panel(), "the empty state");
    const footerActions = wb.$$(".footer button").map((b) => b.dataset.taskAction);
    // A reply for a content that was left meanwhile is dropped.
    wb.raise("corvale:open-tasks");
    wb.raise("corvale:offer-capture");
    await wb.sleep(400);
    const afterSwitch = wb.panel();
    wb.button("Done").click();
    await wb.closed();
    return {opened, drawn, footerActions, afterSwitch};
  }

  // Sends one request through fetch from the given page and heading; returns how it settled.
  async function request(path, input, init) {
    go(path);
    const before = stub.returned.length;
    let given;
    try {
      given = window.fetch(input, init);
    } catch (error) {
      return {threw: String(error)};
    }
    const underlying = stub.returned[before];
    const out = {samePromise: given === underlying};
    try {
      const response = await given;
      out.sameResponse = response === await underlying;
      out.status = response.status;
    } catch (error) {
      let original;
      try { await underlying; } catch (e) { original = e; }
      out.sameError = error === original;
      out.errorName = error.name;
    }
    return out;
  }

  async function feed() {
    const out = {};
    setHeading("Resize", document.createElement("br"), "photos\u0007now\u0085here");
    out.ok = await request(TOOL, "/api/tools/ok/run", {method: "POST", body: "secret prompt"});
    setHeading("a".repeat(89) + "\u{1F600}tail");
    out.fail = await request(TOOL, "/api/tools/fail", {method: "POST"});
    heading().remove();
    out.thrown = await request(TOOL, new Request("/api/tools/throw", {method: "PUT"}));
    setHeading("   ");
    out.blankTitle = await request(TOOL, "/api/tools/ok/blank", {method: "POST"});
    setHeading("Abort me");
    out.aborted = await request(TOOL, "/api/tools/abort", {method: "DELETE"});
    setHeading("Real request");
    out.real = await request(TOOL, "/api/tools/real", {method: "post", body: "x"});
    setHeading("Long path");
    out.longest = await request("/tools/" + "b".repeat(213), "/api/tools/ok/long", {method: "POST"});

    // Not tool requests: reading methods, another origin, a page that is not a tool page or
    // whose path the task list would refuse.
    setHeading("Untracked");
    out.untracked = [
      await request(TOOL, "/api/tools/ok/get"),
      await request(TOOL, "/api/tools/ok/head", {method: "HEAD"}),
      await request(TOOL, "https://corvale.studio/api/tools/ok/other", {method: "POST"}),
      await request("/workbench/not-a-tool", "/api/tools/ok/page", {method: "POST"}),
      await request("/tools//double", "/api/tools/ok/double", {method: "POST"}),
      await request("/tools/" + "c".repeat(214), "/api/tools/ok/too-long", {method: "POST"}),
      await request(TOOL, "/api/toolsx/ok", {method: "POST"}),
    ];
    go(TOOL);

    // Task updates from the service page go over as they are; malformed ones go nowhere.
    wb.raise("corvale:task-update", {id: 12345, title: "Numeric id", tool: TOOL, status: "running", kind: "processing",
                                     progress: null, hasResult: false, canRetry: false});
    wb.raise("corvale:task-update", {id: "update-0001", title: "Missing tool", status: "running", kind: "processing",
                                     progress: null, hasResult: false, canRetry: false});
    window.dispatchEvent(new Event("corvale:task-update"));
    taskUpdate("proc-0005", "Process stopped", "cancelled");
    taskUpdate("proc-0004", "Process failed", "failed", {canRetry: true});
    taskUpdate("proc-0003", "Process ready", "complete", {hasResult: true});
    taskUpdate("proc-0002", "Process waiting", "running");
    taskUpdate("proc-0001", "Process running", "running", {progress: 40});

    out.tasks = await wb.until(async () => {
      const tasks = await nativeTasks();
      const settled = tasks.length >= 11 && !tasks.some((t) => t.kind === "request" && t.status === "running");
      return settled && tasks;
    }, "the reported tasks");
    return out;
  }

  async function drawerRows() {
    const out = {};
    wb.raise("corvale:open-tasks");
    await wb.opened("Your tasks");
    out.rows = await wb.until(() => wb.$$(".body article").length && rowsDrawn(), "task rows");
    out.panel = wb.panel();
    out.footerActions = wb.$$(".footer button").map((b) => b.dataset.taskAction);

    // The service page's task actions, read when the rows are drawn.
    let retryAnswer = () => new Promise((resolve) => setTimeout(() => resolve(false), 200));
    let openAnswer = () => Promise.resolve(false);
    window.__CORVALE_DESKTOP_TASK_ACTIONS__ = {
      has: (id, name) => (id === "proc-0003" && name === "open") || (id === "proc-0004" && name === "retry"),
      run: (id, name) => (name === "retry" ? retryAnswer() : openAnswer()),
    };
    taskUpdate("proc-0001", "Process running", "running", {progress: 45});
    const withActions = await wb.until(() => wb.$$(".body button").some((b) => b.textContent === "Retry") && rowsDrawn(),
                                       "rows with task actions");
    out.actionButtons = withActions.filter((r) => r.buttons.length > 1).map((r) => r.buttons);

    const retry = () => wb.$$(".body button").find((b) => b.textContent === "Retry");
    retry().click();
    out.retryDisabledWhileRunning = retry().disabled;
    out.retryFalse = await wb.until(() => !retry().disabled && wb.panel().status, "the retry answer");
    retryAnswer = () => { throw new Error("gone"); };
    retry().click();
    out.retryThrew = await wb.until(() => wb.panel().status !== out.retryFalse && wb.panel().status, "the retry failure");
    const view = () => wb.$$(".body button").find((b) => b.textContent === "View result");
    view().click();
    out.viewFalse = await wb.until(() => wb.panel().status === "Open the tool to view this result." && wb.panel().status, "view false");
    openAnswer = () => Promise.reject(new Error("nope"));
    view().click();
    out.viewRejected = await wb.until(() => wb.panel().status === "Could not open this result." && wb.panel().status, "view rejected");
    openAnswer = () => Promise.resolve(true);
    view().click();
    out.viewTrue = await wb.closed();

    // Ten reports within the delay: one refresh. Focus stays on the control of the same action.
    wb.raise("corvale:open-tasks");
    await wb.opened("Your tasks");
    await wb.until(() => wb.$$(".body article").length, "task rows");
    let refreshes = 0;
    const observer = new MutationObserver((records) => {
      refreshes += records.filter((r) => Array.from(r.addedNodes).some((n) => n.classList && n.classList.contains("help"))).length;
    });
    observer.observe(wb.$(".body"), {childList: true});
    const openTool = () => wb.$$(".body button").find((b) => b.dataset.taskAction === "proc-0001:Open tool");
    const focusedBefore = openTool();
    focusedBefore.focus();
    for (let i = 0; i < 10; i++) taskUpdate("proc-0001", "Process running", "running", {progress: 50 + i});
    await wb.sleep(700);
    observer.disconnect();
    out.refreshes = refreshes;
    out.lastProgress = rowsDrawn().find((r) => r.title === "Process running").bar;
    const focused = wb.root().activeElement;
    out.focusKept = {action: focused && focused.dataset.taskAction, newElement: focused !== focusedBefore};

    // Clear finished: the event, then only running rows.
    wb.button("Clear finished").click();
    out.afterClear = await wb.until(() => !wb.button("Clear finished") && {rows: rowsDrawn().map((r) => r.title),
                                                                            footer: wb.panel().footer}, "cleared rows");
    out.clearEvents = counts.clearFinished;
    out.nativeAfterClear = (await nativeTasks()).map((t) => t.status);

    // Open tool on the page that already shows the tool: the panel closes, the page stays.
    openTool().click();
    out.afterOpenTool = await wb.closed();
    await wb.sleep(500);
    out.stillHere = location.pathname;
    return out;
  }

  async function incomingPages() {
    const out = {};
    for (const path of ["/auth", "/auth/login", "/checkout", "/checkout/pay"]) {
      go(path);
      wb.raise("corvale:open-incoming");
      wb.raise("corvale:incoming-file");
      await wb.sleep(150);
      out[path] = wb.panel().open || !wb.panel().hidden;
    }
    go("/authors");
    wb.raise("corvale:open-incoming");
    out["/authors"] = (await wb.opened("Open your file")).subtitle;
    wb.button("Close", ".header").click();
    await wb.closed();
    go(TOOL);
    return out;
  }

  window.addEventListener("load", () => setTimeout(async () => {
    await wb.step("frame", frame);
    await wb.step("drawer-empty", drawerEmpty);
    await wb.step("feed", feed);
    await wb.step("drawer-rows", drawerRows);
    await wb.step("incoming-pages", incomingPages);
  }, 0));
})();
