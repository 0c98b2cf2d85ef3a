// The panels of the desktop layer, one at a time: the downloads list, the about panel, the
// updates panel (the hand-off to the app store) and the close confirmation.
function desktopPanels(kit, layer, activity) {
  const {invoke} = kit;
  const root = layer.root;
  const POLL_MS = 800;
  const WORK_REFUSAL = "Finish your current task or file save before closing Corvale for an update.";

  const KINDS = {
    downloads: {title: "Downloads", icon: "download"},
    about: {title: "About Corvale", icon: "info"},
    updates: {title: "Updates", icon: "reload"},
    close: {title: "Leave unfinished work?", icon: "warning"},
  };

  const STATUS_WORDS = {
    saving: ["Saving", "lilac"],
    complete: ["Saved", "green"],
    cancelled: ["Cancelled", "lilac"],
    interrupted: ["Interrupted", "rose"],
    failed: ["Not saved", "rose"],
  };

  function formatBytes(value) {
    const n = Number(value) || 0;
    if (n < 1024) return `${n} B`;
    if (n < 1048576) return `${(n / 1024).toFixed(1)} KB`;
    if (n < 1073741824) return `${(n / 1048576).toFixed(1)} MB`;
    return `${(n / 1073741824).toFixed(2)} GB`;
  }

  const backdrop = kit.el("div", "backdrop");
  backdrop.hidden = true;
  const panel = kit.el("section", "panel");
  panel.hidden = true;
  panel.setAttribute("inert", "");
  panel.setAttribute("role", "dialog");
  panel.setAttribute("aria-modal", "true");
  panel.setAttribute("aria-labelledby", "desktop-panel-title");
  const head = kit.el("div", "head");
  const headIcon = kit.el("span", "head-icon");
  const title = kit.el("h2");
  title.id = "desktop-panel-title";
  const dismiss = layer.button("", "dismiss", () => closePanel());
  dismiss.setAttribute("aria-label", "Close panel");
  dismiss.appendChild(layer.icon("close"));
  head.append(headIcon, title, dismiss);
  const body = kit.el("div", "body");
  panel.append(head, body);
  root.append(backdrop, panel);

  let kind = null;
  let returnFocus = null;
  let pollTimer = null;
  let rendering = 0;        // grows with each rendering of any panel content
  let updateRevision = 0;

  function stopPoll() {
    if (pollTimer !== null) clearTimeout(pollTimer);
    pollTimer = null;
  }

  function openPanel(next) {
    stopPoll();
    const active = document.activeElement;
    if (kind === null || active !== root.host) returnFocus = active;
    kind = next;
    rendering++;
    body.replaceChildren();
    title.textContent = KINDS[next].title;
    headIcon.replaceChildren(layer.icon(KINDS[next].icon));
    panel.dataset.kind = next;
    panel.removeAttribute("inert");
    backdrop.hidden = false;
    if (panel.hidden) {
      panel.hidden = false;
      panel.classList.remove("open");
      void panel.offsetWidth;  // start the opening transition from the closed look
    }
    panel.classList.add("open");
    dismiss.focus();
    return rendering;
  }

  function closePanel() {
    if (kind === null) return;
    if (kind === "close") invoke("desktop_confirm_close", {close: false}).catch(() => {});
    kind = null;
    rendering++;
    stopPoll();
    panel.classList.remove("open");
    panel.hidden = true;
    backdrop.hidden = true;
    panel.setAttribute("inert", "");
    const target = returnFocus;
    returnFocus = null;
    if (target && target.isConnected && typeof target.focus === "function") target.focus();
  }

  function showError(text) {
    for (const old of body.querySelectorAll(".error")) old.remove();
    const line = kit.el("p", "error", text);
    line.setAttribute("role", "alert");
    body.appendChild(line);
  }

  const still = (kindShown, ticket) => kind === kindShown && rendering === ticket;

  backdrop.addEventListener("click", () => closePanel());
  root.addEventListener("keydown", (event) => {
    if (kind === null) return;
    if (event.key === "Escape") {
      event.preventDefault();
      closePanel();
    } else if (event.key === "Tab") {
      const stops = [...panel.querySelectorAll("button, a[href], input")].filter((e) => !e.disabled);
      if (!stops.length) return;
      const at = stops.indexOf(root.activeElement);
      if (event.shiftKey && at <= 0) {
        event.preventDefault();
        stops[stops.length - 1].focus();
      } else if (!event.shiftKey && at === stops.length - 1) {
        event.preventDefault();
        stops[0].focus();
      }
    }
  });

  // ---- downloads ------------------------------------------------------------------------

  function openDownloads() {
    openPanel("downloads");
    renderDownloads();
  }

  async function renderDownloads() {
    if (kind !== "downloads") return;
    stopPoll();
    const ticket = ++rendering;
    let state;
    try {
      state = await invoke("desktop_state", {});
    } catch (_) {
      if (still("downloads", ticket)) showError("Could not load downloads. Please try again.");
      return;
    }
    if (!still("downloads", ticket)) return;
    const focused = root.activeElement && root.activeElement.dataset
      ? root.activeElement.dataset.downloadAction : undefined;
    const rows = state && Array.isArray(state.downloads) ? state.downloads : [];
    body.replaceChildren();
    if (state && state.storageOk === false) {
      showError("This list could not be saved on this device. Your downloaded files are unaffected.");
    }
    if (!rows.length) body.appendChild(kit.el("p", "empty", "Your saved files will appear here."));
    const list = kit.el("ul", "rows");
    for (const row of rows) list.appendChild(downloadRow(row));
    if (rows.length) body.appendChild(list);
    if (rows.some((row) => row.status !== "saving")) {
      const actions = kit.el("div", "list-actions");
      actions.appendChild(layer.button("Clear finished downloads", null, askClear));
      body.appendChild(actions);
    }
    if (focused !== undefined) {
      const again = [...body.querySelectorAll("button")].find((b) => b.dataset.downloadAction === focused);
      if (again) again.focus();
    }
    if (rows.some((row) => row.status === "saving") && document.visibilityState === "visible") {
      pollTimer = setTimeout(() => {
        pollTimer = null;
        renderDownloads();
      }, POLL_MS);
    }
  }

  function downloadRow(row) {
    const item = kit.el("li", "row");
    const saving = row.status === "saving";
    item.appendChild(kit.el("div", "row-name", String(row.name)));
    const [word, colour] = STATUS_WORDS[row.status] || ["Not saved", "lilac"];
    const meta = kit.el("div", "row-meta");
    meta.append(kit.el("span", "status-word " + colour, word), " · ",
      saving ? `${formatBytes(row.written)} / ${formatBytes(row.bytes)}` : formatBytes(row.bytes));
    item.appendChild(meta);
    if (row.folder !== null && row.folder !== undefined) {
      item.appendChild(kit.el("div", "row-folder", String(row.folder)));
    }
    if (saving) {
      const total = Number(row.bytes) || 0;
      const written = Number(row.written) || 0;
      const bar = kit.el("div", "progress");
      bar.setAttribute("role", "progressbar");
      bar.setAttribute("aria-label", "Saving " + row.name);
      bar.setAttribute("aria-valuemin", "0");
      bar.setAttribute("aria-valuenow", String(written));
      bar.setAttribute("aria-valuemax", String(total));
      const fill = kit.el("div", "progress-fill");
      fill.style.width = `${total > 0 ? Math.min(100, (written / total) * 100) : 0}%`;
      bar.appendChild(fill);
      item.appendChild(bar);
    }
    const actions = kit.el("div", "row-actions");
    const complete = row.status === "complete";
    if (complete && row.canOpen === true) {
      actions.appendChild(rowButton(row, "Open file", "open_file"));
      const workspace = window.__CORVALE_NATIVE_WORKSPACE__;
      if (workspace && typeof workspace.bindDrag === "function") {
        const drag = layer.button("Drag file", null, () => showError("Hold Drag file and drag it into another app or folder."));
        drag.dataset.downloadAction = row.id + "drag";
        try {
          workspace.bindDrag(drag, row.id, showError);
        } catch (_) {
          // Without the drag binding the button still explains itself.
        }
        actions.appendChild(drag);
      }
    }
    if (complete) actions.appendChild(rowButton(row, "Show in folder", "reveal"));
    if (saving) actions.appendChild(rowButton(row, "Cancel save", "cancel"));
    if (row.hasTool === true && !saving) actions.appendChild(rowButton(row, "Open tool", "open_tool"));
    if (actions.childElementCount) item.appendChild(actions);
    return item;
  }

  function rowButton(row, label, action) {
    const node = layer.button(label, null, async () => {
      node.disabled = true;
      try {
        if (action === "cancel") {
          window.dispatchEvent(new CustomEvent("corvale:cancel-save", {detail: {id: row.id}}));
        }
        await invoke("desktop_download_action", {id: row.id, action});
        if (action === "open_tool") closePanel();
        else if (action === "cancel") renderDownloads();
      } catch (_) {
        showError(action === "reveal" ? "This file may have moved. Check the folder shown above."
          : "Could not complete that action. Please try again.");
      } finally {
        node.disabled = false;
      }
    });
    node.dataset.downloadAction = row.id + action;
    return node;
  }

  function askClear() {
    stopPoll();
    rendering++;
    body.replaceChildren();
    body.appendChild(kit.el("p", "question", "Clear this list? Files on your computer will stay where you saved them."));
    const choice = kit.el("div", "choice");
    const keep = layer.button("Keep list", null, () => renderDownloads());
    const clear = layer.button("Clear list", "danger", async () => {
      clear.disabled = true;
      try {
        await invoke("desktop_clear_downloads", {});
        renderDownloads();
      } catch (_) {
        showError("Could not clear this list.");
      } finally {
        clear.disabled = false;
      }
    });
    choice.append(keep, clear);
    body.appendChild(choice);
    keep.focus();
  }

  document.addEventListener("visibilitychange", () => {
    if (kind !== "downloads") return;
    stopPoll();
    if (document.visibilityState === "visible") renderDownloads();
  });

  // ---- about ----------------------------------------------------------------------------

  async function openAbout() {
    const ticket = openPanel("about");
    let state;
    try {
      state = await invoke("desktop_state", {});
    } catch (_) {
      if (still("about", ticket)) showError("Could not load app details.");
      return;
    }
    if (!still("about", ticket)) return;
    const version = state && state.version !== undefined ? String(state.version) : "";
    const about = kit.el("div", "about");
    const logo = kit.el("img");
    logo.alt = "";
    logo.width = 38;
    logo.height = 38;
    logo.src = kit.onService ? kit.primaryOrigin + "/icon-192.png" : "icon.png";
    about.append(logo, kit.el("div", "product", "Corvale Studio"), kit.el("div", "version", "Version " + version),
      kit.el("p", "muted", "Tools for work, study and play."));
    const grid = kit.el("div", "grid");
    const support = (action) => async () => {
      try {
        await invoke("desktop_support_action", {action});
      } catch (_) {
        if (kind !== null) showError("Could not open this page. Please try again.");
      }
    };
    const copy = layer.button("Copy app details", null, async () => {
      try {
        await navigator.clipboard.writeText(["Corvale Studio", "Version: " + version, "Linux"].join("\n"));
        copy.textContent = "Copied";
      } catch (_) {
        if (kind !== null) showError("Copy is unavailable. You can share the version shown above.");
      }
    });
    grid.append(layer.button("Check for updates", "primary", openUpdates), layer.button("Help center", null, support("help")),
      layer.button("Release notes", null, support("changelog")), copy);
    body.append(about, grid);
  }

  // ---- updates --------------------------------------------------------------------------

  function openUpdates() {
    openPanel("updates");
    renderUpdates();
  }

  async function renderUpdates() {
    const revision = ++updateRevision;
    const ticket = ++rendering;
    const current = () => still("updates", ticket) && updateRevision === revision;
    body.replaceChildren(kit.el("p", "muted", "Loading app details…"));
    let state;
    try {
      state = await invoke("desktop_state", {});
    } catch (_) {
      if (!current()) return;
      body.replaceChildren();
      showError("Could not load app details. Please try again.");
      body.appendChild(layer.button("Try again", "primary", renderUpdates));
      return;
    }
    if (!current()) return;
    const packaged = state && state.packaged === true;
    const summary = kit.el("div", "summary");
    const summaryIcon = kit.el("span", "summary-icon");
    summaryIcon.appendChild(layer.icon("store"));
    const summaryText = kit.el("div");
    summaryText.append(
      kit.el("div", "summary-title", packaged ? "Updates through your app store" : "Move to your app store"),
      kit.el("div", "summary-version", "Installed version: " + String(state ? state.version : "")));
    summary.append(summaryIcon, summaryText);
    body.replaceChildren(summary);
    if (packaged) {
      body.appendChild(kit.el("p", "muted",
        "Open Corvale in your app store to check for updates. Your app store handles the download and installation."));
    } else {
      body.appendChild(kit.el("p", "muted", "Install Corvale from your app store once, then use that version to " +
        "receive future updates. Your Corvale account and plan stay the same."));
      body.appendChild(kit.el("p", "muted", "After installing, open Corvale from your app store. You may need to sign in again."));
    }
    const check = kit.el("label", "check");
    const box = kit.el("input");
    box.type = "checkbox";
    box.checked = true;
    check.append(box, kit.el("span", null, "Close Corvale when your app store opens"));
    body.appendChild(check);
    const status = kit.el("p", "status");
    status.setAttribute("role", "status");
    status.setAttribute("aria-live", "polite");
    let launching = false;
    const storeButton = layer.button("Open your app store", "primary", () => handOff("store"));
    const webButton = layer.button("Use the Store website", null, () => handOff("web"));
    const stack = kit.el("div", "stack");
    stack.append(storeButton, webButton);
    body.append(stack, status);

    async function handOff(road) {
      if (launching || !current()) return;
      launching = true;
      const controls = [storeButton, webButton, box];
      for (const control of controls) control.disabled = true;
      status.classList.remove("failed");
      status.textContent = road === "web" ? "Opening the Store website…" : "Opening your app store…";
      const closing = road === "store" && box.checked;
      const action = road === "web" ? "store_web" : closing ? "store_close" : "store";
      try {
        if (closing) await activity.report(true);
        await invoke("desktop_support_action", {action});
        if (current()) {
          status.textContent = road === "web" ? "The Store website is open in your browser. Corvale will stay open."
            : "Your app store opened. Follow its steps to install or update Corvale.";
        }
      } catch (error) {
        if (current()) {
          status.classList.add("failed");
          status.textContent = error === WORK_REFUSAL ? WORK_REFUSAL
            : road === "web" ? "Could not open the Store website. Please try again."
              : "Could not finish opening your app store and closing Corvale. Your work is still here. " +
                "Try again, or turn off “Close Corvale” to keep working.";
        }
      } finally {
        launching = false;
        for (const control of controls) control.disabled = false;
      }
    }
  }

  // ---- close confirmation ---------------------------------------------------------------

  function openCloseConfirmation() {
    openPanel("close");
    body.appendChild(kit.el("p", "muted", "A task may still be running, a file may still be saving, or you may " +
      "have unsaved changes. Closing now can stop it."));
    const actions = kit.el("div", "confirm-actions");
    const keep = layer.button("Keep working", "primary", () => closePanel());
    const leave = layer.button("Close Corvale", "danger", async () => {
      try {
        await invoke("desktop_confirm_close", {close: true});
      } catch (_) {
        if (kind !== null) showError("Could not close the app. Please try again.");
      }
    });
    actions.append(keep, leave);
    body.appendChild(actions);
  }

  window.addEventListener("corvale:open-downloads", openDownloads);
  window.addEventListener("corvale:open-about", openAbout);
  window.addEventListener("corvale:open-updates", openUpdates);
  window.addEventListener("corvale:confirm-close", openCloseConfirmation);
  window.addEventListener("corvale:file-saved", () => {
    if (kind === "downloads") renderDownloads();
  });
  document.addEventListener("keydown", (event) => {
    if (!event.ctrlKey || event.shiftKey || event.altKey) return;
    if (event.code !== "KeyJ" && String(event.key).toLowerCase() !== "j") return;
    event.preventDefault();
    openDownloads();
  }, true);

  // The error line of the panel shown, for a failure elsewhere in the layer; false when no
  // panel is open.
  function showErrorIfOpen(text) {
    if (kind === null) return false;
    showError(text);
    return true;
  }

  return {showErrorIfOpen};
}
