// Runs the app's start page (its markup, style sheet and script, served from /app-shell/ by
// the test) and its recovery page in same-origin frames, with a stand-in probe and bridge,
// and reports what they did. "/" is this page as well: a frame that lands there does nothing.
(() => {
  if (window.top !== window) return;

  const tick = (ms = 60) => new Promise((resolve) => setTimeout(resolve, ms));
  const answered = () => Promise.resolve(new Response(null, {status: 500}));
  const replying = (value) => () => Promise.resolve(value);

  // A probe or a call that settles when the parent says so.
  function manual() {
    const pending = [];
    return {
      start: () => new Promise((resolve, reject) => pending.push({resolve, reject})),
      resolve: (value) => pending.shift().resolve(value),
      reject: (error) => pending.shift().reject(error),
      get waiting() { return pending.length; },
    };
  }

  const cases = {};
  window.startCase = (name) => cases[name];

  // Logs of the stand-in probe and bridge, one per case, kept here so they outlive the frame's page.
  const logs = {};
  window.startLogFor = (name) => (logs[name] = []);

  function openFrame(src) {
    const frame = document.createElement("iframe");
    frame.src = src;
    document.body.appendChild(frame);
    return frame;
  }

  // The frame's address once it has left the start page, or "(stayed)".
  async function landing(frame, timeoutMs) {
    for (let waited = 0; waited < timeoutMs; waited += 50) {
      const where = frame.contentWindow.location;
      if (where.pathname !== "/app-shell/index.html" && where.href !== "about:blank" &&
          frame.contentDocument.readyState === "complete") {
        return where.origin + where.pathname + where.search;
      }
      await tick(50);
    }
    return "(stayed)";
  }

  async function started(frame, name) {
    for (let waited = 0; waited < 30000; waited += 50) {
      if (logs[name] && logs[name].length > 0) return;
      await tick(50);
    }
    throw new Error(`the start page did not start in frame ${name}`);
  }

  // The lastTool rule: each case answers desktop_state in its own way.
  const rules = {
    tool: replying({lastTool: "/tools/image/resize"}),
    toolAllCharacters: replying({lastTool: "/tools/Ab9/_x-y/z"}),
    toolNull: replying({lastTool: null}),
    settings: replying({lastTool: "/settings"}),
    toolsAlone: replying({lastTool: "/tools/"}),
    blank: replying({lastTool: "/tools/a b"}),
    dot: replying({lastTool: "/tools/a.b"}),
    query: replying({lastTool: "/tools/a?x=1"}),
    lineFeed: replying({lastTool: "/tools/a\n"}),
    prefixed: replying({lastTool: "x/tools/a"}),
    upperCase: replying({lastTool: "/TOOLS/a"}),
    number: replying({lastTool: 7}),
    noField: replying({}),
    nullReply: replying(null),
    refused: () => Promise.reject("Command desktop_state not found"),
    throws: () => { throw new TypeError("bridge gone"); },
    noBridge: null,
  };

  async function runRules() {
    const results = {};
    await Promise.all(Object.entries(rules).map(async ([name, bridge]) => {
      cases[name] = {probe: answered, bridge};
      const frame = openFrame(`/app-shell/index.html?case=${name}`);
      const landed = await landing(frame, 30000);
      results[name] = {landed, log: logs[name]};
    }));
    return results;
  }

  function view(frame, name) {
    const d = frame.contentDocument;
    const log = logs[name];
    return {
      loader: !d.getElementById("loader").hidden,
      offline: !d.getElementById("offlineBox").hidden,
      status: d.getElementById("statusMsg").textContent,
      probes: log.filter((e) => e[0] === "fetch").length,
      calls: log.filter((e) => e[0] === "invoke").length,
    };
  }

  // Triggers while an attempt runs do nothing; after a failure they start a new one.
  async function runTriggers() {
    const probe = manual();
    const state = manual();
    cases.triggers = {probe: probe.start, bridge: state.start};
    const frame = openFrame("/app-shell/index.html?case=triggers");
    await started(frame, "triggers");
    const w = frame.contentWindow;
    const retry = () => frame.contentDocument.querySelector(".retry-btn").click();
    const steps = {};
    await tick();
    steps.started = view(frame, "triggers");
    retry();
    w.dispatchEvent(new Event("online"));
    await tick();
    steps.triggeredWhileRunning = view(frame, "triggers");
    probe.reject(new TypeError("Load failed"));
    await tick();
    steps.failed = view(frame, "triggers");
    w.dispatchEvent(new Event("online"));
    await tick();
    steps.online = view(frame, "triggers");
    probe.reject(new TypeError("Load failed"));
    await tick();
    retry();
    await tick();
    steps.retried = view(frame, "triggers");
    const landed = landing(frame, 30000);
    probe.resolve(new Response(null));
    await tick();
    steps.answered = view(frame, "triggers");
    retry();
    w.dispatchEvent(new Event("online"));
    await tick();
    steps.triggeredWhileReading = view(frame, "triggers");
    state.resolve({lastTool: "/tools/after-retry"});
    steps.landed = await landed;
    steps.pending = probe.waiting;
    return steps;
  }

  // A probe that never answers is aborted by the page's own timer.
  async function runTimeout() {
    let startedAt = 0;
    let abortedAt = 0;
    cases.timeout = {
      probe: (signal) => new Promise((_, reject) => {
        startedAt = performance.now();
        signal.addEventListener("abort", () => {
          abortedAt = performance.now();
          reject(signal.reason);
        });
      }),
      bridge: replying({lastTool: null}),
    };
    const frame = openFrame("/app-shell/index.html?case=timeout");
    await started(frame, "timeout");
    const before = view(frame, "timeout");
    for (let waited = 0; waited < 60000 && !view(frame, "timeout").offline; waited += 100) await tick(100);
    return {before, after: view(frame, "timeout"), abortedAfterMs: abortedAt ? Math.round(abortedAt - startedAt) : null};
  }

  // A real probe to a port where nothing listens fails at once: the offline box shows while
  // the page's timer has not aborted anything.
  async function runUnreachable() {
    let signal = null;
    cases.unreachable = {
      probe: (given) => {
        signal = given;
        return fetch(location.origin + ":4443/manifest.json", {cache: "no-store", mode: "no-cors", signal});
      },
      bridge: replying({lastTool: null}),
    };
    const frame = openFrame("/app-shell/index.html?case=unreachable");
    await started(frame, "unreachable");
    for (let waited = 0; waited < 60000 && !view(frame, "unreachable").offline; waited += 50) await tick(50);
    return {after: view(frame, "unreachable"), aborted: signal.aborted};
  }

  // The recovery page: its buttons call the bridge, every click anew.
  async function runRecovery() {
    const frame = openFrame("/app-shell/recovery.html");
    await new Promise((resolve) => frame.addEventListener("load", resolve, {once: true}));
    const w = frame.contentWindow;
    const d = frame.contentDocument;
    const calls = [];
    let answer = () => Promise.reject("Command desktop_support_action not found");
    w.__CORVALE_BRIDGE__ = {invoke: (command, payload) => { calls.push([command, payload]); return answer(); }};
    const message = () => d.getElementById("message").textContent;
    const click = (id) => d.getElementById(id).click();
    const disabled = () => d.getElementById("reopen").disabled || d.getElementById("help").disabled;
    const steps = {initialMessage: message(), messageRole: d.getElementById("message").getAttribute("role")};
    click("reopen");
    await tick();
    steps.afterReopenFails = {message: message(), calls: calls.slice()};
    click("help");
    click("help");
    await tick();
    steps.afterHelpFailsTwice = {message: message(), calls: calls.slice(), disabled: disabled()};
    d.getElementById("message").textContent = "";
    answer = () => Promise.resolve(null);
    click("reopen");
    await tick();
    steps.afterSuccess = {message: message(), calls: calls.length};
    const pending = manual();
    answer = pending.start;
    click("help");
    click("help");
    await tick();
    steps.whilePending = {calls: calls.length, waiting: pending.waiting, disabled: disabled(), message: message()};
    delete w.__CORVALE_BRIDGE__;
    click("reopen");
    await tick();
    steps.withoutBridge = {message: message(), calls: calls.length};
    return steps;
  }

  (async () => {
    const [rulesResult, triggers, timeout, unreachable, recovery] =
      await Promise.all([runRules(), runTriggers(), runTimeout(), runUnreachable(), runRecovery()]);
    await report({event: "start-script", rules: rulesResult, triggers, timeout, unreachable, recovery});
  })().catch((error) => report({event: "start-script", error: String(error && error.stack || error)}));
})();
