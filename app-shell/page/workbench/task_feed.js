// The task feed of a service page: each tool request of a tool page is reported to the native
// task list as a task that runs, then completes, fails or is cancelled. Only this metadata is
// reported; request bodies, prompts and response data are never read.
function workbenchTaskFeed(kit, tasks) {
  const {URL: NativeURL, Request: NativeRequest} = kit.natives;
  const MAX_TITLE_UNITS = 90;
  const MAX_TOOL_PATH_BYTES = 220;       // the native task list refuses longer tool paths
  const TOOL_PAGE = /^\/tools\/[\w/-]+$/;
  const UNTRACKED_METHODS = ["GET", "HEAD", "OPTIONS"];
  const TOOL_REQUEST = "Tool request";

  // The native task list keeps only paths it accepts; a page it would refuse reports nothing.
  function isToolPage(path) {
    return TOOL_PAGE.test(path) && path.length <= MAX_TOOL_PATH_BYTES && !path.includes("//");
  }

  // The first heading of the main content, without control characters, at most 90 UTF-16
  // units and never half of a surrogate pair.
  function taskTitle() {
    const main = document.getElementById("app-main-content");
    const heading = main ? main.querySelector("h1") : null;
    const raw = heading ? heading.textContent : "";
    // As rendered, so that a line break reads as a space; a heading of spaces stays empty.
    const text = raw && typeof heading.innerText === "string" ? heading.innerText : raw;
    let title = (raw ? text : TOOL_REQUEST).replace(/[\u0000-\u001f\u007f-\u009f]/g, " ").trim();
    if (title.length > MAX_TITLE_UNITS) {
      title = title.slice(0, MAX_TITLE_UNITS);
      const last = title.charCodeAt(title.length - 1);
      if (last >= 0xd800 && last <= 0xdbff) title = title.slice(0, -1);
    }
    return title;
  }

  // The task of a tool request, or null; any error means the request is not tracked.
  function toolRequestTask(input, init) {
    try {
      const page = window.location.pathname;
      if (!isToolPage(page)) return null;
      const isRequest = typeof NativeRequest === "function" && input instanceof NativeRequest;
      const target = new NativeURL(isRequest ? input.url : String(input), window.location.href);
      if (target.origin !== window.location.origin || !target.pathname.startsWith("/api/tools/")) return null;
      const given = init !== undefined && init !== null ? init.method : undefined;
      const method = String(given !== undefined && given !== null ? given : isRequest ? input.method : "GET").toUpperCase();
      if (UNTRACKED_METHODS.includes(method)) return null;
      return {id: crypto.randomUUID(), title: taskTitle(), tool: page};
    } catch (untracked) {
      return null;
    }
  }

  function reportTask(task, status) {
    tasks.sendTaskEvent({id: task.id, title: task.title, tool: task.tool, status, kind: "request", progress: null,
                         hasResult: false, canRetry: false});
  }

  function watchRequest(input, init) {
    const task = toolRequestTask(input, init);
    if (task === null) return null;
    reportTask(task, "running");
    return {
      answered(response) {
        let ok = false;
        try {
          ok = response !== null && typeof response === "object" && response.ok === true;
        } catch (ignored) { /* counts as failed */ }
        reportTask(task, ok ? "complete" : "failed");
      },
      failed(error) {
        let aborted = false;
        try {
          aborted = error !== null && typeof error === "object" && error.name === "AbortError";
        } catch (ignored) { /* counts as failed */ }
        reportTask(task, aborted ? "cancelled" : "failed");
      },
    };
  }

  kit.observeFetch(watchRequest);
}
