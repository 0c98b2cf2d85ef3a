// The tasks drawer of the workbench panel: the native task list drawn with what the service
// page can do for each task, and the task updates that the service page raises.
function workbenchTasks(kit, frame) {
  const {invoke} = kit;
  const {dispatchOnWindow, setTimer, clearTimer} = kit.natives;
  const {ui, el, action, showStatus, sayIn, loading, focusedInPanel, current, openIn} = frame;
  const TASK_REFRESH_MS = 100;
  const TASK_TAGS = {running: "Working", failed: "Could not finish", cancelled: "Cancelled", interrupted: "Check the tool"};

  const TEXT = {
    done: "Done",
    tasksHelp: "Keep the tool open while it works. This list does not restart tasks or keep them running after you leave.",
    emptyTitle: "Nothing here yet",
    emptyText: "Your tool activity will appear here as you work.",
    clearFinished: "Clear finished",
    tasksFailed: "Could not load your tasks. Please try again.",
    clearFailed: "Could not clear this list.",
    viewResult: "View result",
    retry: "Retry",
    openTool: "Open tool",
    resultFalse: "Open the tool to view this result.",
    resultFailed: "Could not open this result.",
    retryFalse: "Your file is no longer available. Open the tool and choose it again.",
    retryFailed: "Could not retry. Open the tool to try again.",
    indeterminate: "Task in progress",
  };

  let refreshTimer = null;

  function openTasks() {
    frame.open("tasks");
    loading();
    refreshTasks();
  }

  function stopTaskRefresh() {
    if (refreshTimer !== null) clearTimer(refreshTimer);
    refreshTimer = null;
  }

  // Several reports within the delay give one refresh.
  function taskRefreshSoon() {
    if (!openIn("tasks")) return;
    stopTaskRefresh();
    refreshTimer = setTimer(() => {
      refreshTimer = null;
      refreshTasks();
    }, TASK_REFRESH_MS);
  }

  function refreshTasks() {
    if (!openIn("tasks")) return;
    const focused = focusedInPanel();
    const focusKey = focused ? focused.dataset.taskAction || "" : null;
    const token = frame.nextRequest();
    invoke("desktop_tasks", {clearFinished: false}).then((rows) => {
      if (!current(token, "tasks")) return;
      if (!Array.isArray(rows)) {
        showStatus(TEXT.tasksFailed);
        return;
      }
      drawTasks(rows.filter((row) => row !== null && typeof row === "object"), focusKey);
    }, () => {
      if (current(token, "tasks")) showStatus(TEXT.tasksFailed);
    });
  }

  function taskActions() {
    const actions = window.__CORVALE_DESKTOP_TASK_ACTIONS__;
    return actions && typeof actions.has === "function" && typeof actions.run === "function" ? actions : null;
  }

  function canRun(actions, id, name) {
    try {
      return actions !== null && actions.has(id, name) === true;
    } catch (ignored) {
      return false;
    }
  }

  function tagOf(row) {
    if (row.status === "complete") {
      if (row.kind === "request") return "Check result";
      return row.hasResult === true ? "Ready" : "Finished";
    }
    return Object.prototype.hasOwnProperty.call(TASK_TAGS, row.status) ? TASK_TAGS[row.status] : "Task";
  }

  function infoOf(row) {
    const status = row.status;
    if (status === "running") return "Your tool is working.";
    if (row.kind === "request") {
      if (status === "complete") return "Open the tool to see whether your result is ready.";
      return "Open the tool to check its result or try again.";
    }
    switch (status) {
      case "complete": return "Your tool finished this task.";
      case "failed": return "Open the tool or retry if your file is still available.";
      case "interrupted": return "Open the tool to check its result or try again.";
      case "cancelled": return "This task was stopped before it finished.";
      default: return "Open the tool to check this task.";
    }
  }

  function progressBar(progress) {
    const bar = el("div", "progress");
    const fill = el("div", "fill");
    bar.setAttribute("role", "progressbar");
    if (typeof progress === "number" && Number.isFinite(progress)) {
      fill.style.width = Math.min(100, Math.max(0, progress)) + "%";
      bar.setAttribute("aria-label", progress + " percent");
    } else {
      bar.classList.add("indeterminate");
      bar.setAttribute("aria-label", TEXT.indeterminate);
    }
    bar.appendChild(fill);
    return bar;
  }

  function taskButton(id, text, primary, handler) {
    const button = action(text, () => handler(button), primary);
    button.dataset.taskAction = id + ":" + text;
    return button;
  }

  async function runTaskAction(actions, id, name, button, sayFalse, sayFailed) {
    if (button) button.disabled = true;
    try {
      const done = await actions.run(id, name);
      if (done === true) return true;
      sayIn("tasks", sayFalse);
    } catch (failed) {
      sayIn("tasks", sayFailed);
    } finally {
      if (button) button.disabled = false;
    }
    return false;
  }

  function taskRow(row, actions) {
    const id = String(row.id);
    const article = el("article", "task");
    const head = el("div", "task-head");
    const tag = el("span", "tag", tagOf(row));
    tag.dataset.state = String(row.status);
    head.append(el("p", "task-title", String(row.title)), tag);
    article.append(head, el("p", "task-info", infoOf(row)));
    if (row.status === "running") article.appendChild(progressBar(row.progress));

    const buttons = el("div", "task-actions");
    if (row.hasResult === true && canRun(actions, id, "open")) {
      buttons.appendChild(taskButton(id, TEXT.viewResult, true, async () => {
        if (await runTaskAction(actions, id, "open", null, TEXT.resultFalse, TEXT.resultFailed)) frame.close();
      }));
    }
    if (row.canRetry === true && canRun(actions, id, "retry")) {
      buttons.appendChild(taskButton(id, TEXT.retry, false,
        (button) => runTaskAction(actions, id, "retry", button, TEXT.retryFalse, TEXT.retryFailed)));
    }
    buttons.appendChild(taskButton(id, TEXT.openTool, false, () => {
      frame.close();
      invoke("desktop_task_open_tool", {id}).catch(() => {});
    }));
    article.appendChild(buttons);
    return article;
  }

  function drawTasks(rows, focusKey) {
    const content = [el("p", "help", TEXT.tasksHelp)];
    if (rows.length === 0) {
      const empty = el("div", "empty");
      empty.append(el("h3", "", TEXT.emptyTitle), el("p", "", TEXT.emptyText));
      content.push(empty);
    } else {
      const actions = taskActions();
      for (const row of rows) content.push(taskRow(row, actions));
    }
    ui.body.replaceChildren(...content, ui.status);

    const running = rows.filter((row) => row.status === "running").length;
    const footer = [el("p", "note", running + " running")];
    const footerButton = (text, handler, primary) => {
      const button = action(text, handler, primary);
      button.dataset.taskAction = "footer:" + text;
      return button;
    };
    if (running < rows.length) footer.push(footerButton(TEXT.clearFinished, clearFinished, false));
    footer.push(footerButton(TEXT.done, frame.close, true));
    ui.footer.replaceChildren(...footer);

    if (focusKey !== null) {
      const again = Array.from(ui.panel.querySelectorAll("[data-task-action]")).find(
        (node) => node.dataset.taskAction === focusKey);
      (again || ui.closeButton).focus();
    }
  }

  function clearFinished() {
    invoke("desktop_tasks", {clearFinished: true}).then(() => {
      dispatchOnWindow(new Event("corvale:clear-finished-tasks"));
      refreshTasks();
    }, () => sayIn("tasks", TEXT.clearFailed));
  }

  function onTaskUpdate(event) {
    const detail = event.detail;
    if (detail === null || typeof detail !== "object" || typeof detail.id !== "string" ||
        typeof detail.tool !== "string") return;
    sendTaskEvent(detail);
  }

  frame.onClose(stopTaskRefresh);
  window.addEventListener("corvale:open-tasks", openTasks);
  window.addEventListener("corvale:task-update", onTaskUpdate);
  dispatchOnWindow(new Event("corvale:tasks-ready"));

  // A task event sent over: a refresh of the drawer follows when it is open.
  function sendTaskEvent(event) {
    return invoke("desktop_task_event", {event}).then(taskRefreshSoon, () => {});
  }

  return {sendTaskEvent};
}
