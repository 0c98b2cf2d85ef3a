// The workspace appearance: what a stored choice becomes, where the scene shows, what it
// marks, when it moves, and the dialog's changes. Runs across reloads of the tab.
(async () => {
  const {tick, waitFor, appearance, dialogOf, button, memory} = ws;
  const KEY = "corvale.desktop.appearance.v1";
  const phase = memory.get("phase", "seed");
  const results = memory.get("results", {});
  const next = (name) => {
    memory.set("phase", name);
    memory.set("results", results);
    location.reload();
  };
  const stored = () => JSON.parse(localStorage.getItem(KEY));
  const sceneOf = () => {
    const scene = document.getElementById("corvale-desktop-atmosphere");
    if (!scene) return null;
    const main = document.getElementById("app-main-content");
    return {
      theme: scene.getAttribute("data-theme"),
      moving: scene.getAttribute("data-moving"),
      tones: [scene.style.getPropertyValue("--tone"), scene.style.getPropertyValue("--tone2")],
      beforeMain: scene.nextElementSibling === main && scene.parentNode === main.parentNode,
      layers: Array.from(scene.querySelectorAll("div, span"), (e) => e.className),
      attributes: ["aria-hidden", "data-html2canvas-ignore", "data-export-ignore"].map((a) => scene.getAttribute(a)),
    };
  };
  const marks = () => ({
    surface: Array.from(document.querySelectorAll("[data-corvale-appearance-surface]"), (e) => e.className),
    hidden: Array.from(document.querySelectorAll("[data-corvale-appearance-hidden]"), (e) => e.className),
  });
  // The dialog's controls as the user sees them.
  const controls = () => {
    const root = appearance();
    const boxes = root.querySelectorAll("input[type=checkbox]");
    return {
      toolRow: !boxes[0].closest("label").hidden,
      toolTicked: boxes[0].checked,
      pressed: Array.from(root.querySelectorAll("button[aria-pressed=true]"), (b) => b.textContent.replace("\u2713", "")),
      motionDisabled: boxes[1].disabled,
      motionTicked: boxes[1].checked,
      hint: root.querySelector(".hint").textContent,
      status: root.querySelector(".status").textContent,
    };
  };
  const themeButton = (label) => Array.from(appearance().querySelectorAll("button[aria-pressed]"))
    .find((b) => b.textContent.replace("\u2713", "") === label);
  const openDialog = async () => {
    window.dispatchEvent(new Event("corvale:open-appearance"));
    await waitFor(() => dialogOf(appearance()).shown, "the appearance dialog");
  };
  const go = async (path, options) => {
    service.go(path, options);
    await tick(250);
  };
  const ask = async (what, until, description) => {
    report({event: what});
    await waitFor(until, description, 15000);
    await tick(50);
  };

  try {
    await waitFor(appearance, "the appearance host");
    await waitFor(() => document.hasFocus(), "the window to have focus", 15000);

    if (phase === "seed") {
      localStorage.setItem(KEY, JSON.stringify({theme: "nope", motion: 0}));
      next("unknown-theme");
      return;
    }

    if (phase === "unknown-theme") {
      await openDialog();
      results.unknownTheme = {scene: sceneOf(), controls: controls(),
                              buttons: Array.from(appearance().querySelectorAll("button[aria-pressed]"),
                                                  (b) => b.textContent.replace("\u2713", ""))};
      const tools = {"/dashboard": {theme: "rose"}, "/tools/x/widget-test": {theme: "rose"},
                     "/tools/bad/theme": {theme: "nope"}, "/tools/not-an/object": "rose"};
      for (let i = 0; i < 65; i += 1) tools[`/tools/t/${i}`] = {theme: "dusk", motion: i % 2 ? false : "no"};
      tools["/tools/ws/notes"] = {theme: "rose", motion: false, extra: 1};
      localStorage.setItem(KEY, JSON.stringify({theme: "ocean", motion: null, tools}));
      next("table");
      return;
    }

    // phase "table": the choice for this tool, then the global one elsewhere.
    await openDialog();
    results.tool = {scene: sceneOf(), controls: controls()};
    appearance().querySelectorAll("input[type=checkbox]")[1].click();  // motion on for this tool
    results.toolMotion = {scene: sceneOf(), controls: controls(), stored: stored()};
    appearance().querySelectorAll("input[type=checkbox]")[0].click();  // untick: follow the global choice
    results.untick = {scene: sceneOf(), controls: controls(), hasRecord: "/tools/ws/notes" in stored().tools};
    appearance().querySelectorAll("input[type=checkbox]")[0].click();  // tick: a copy of the global choice
    themeButton("Rose Quartz").click();
    results.tick = {record: stored().tools["/tools/ws/notes"], global: stored().theme, scene: sceneOf()};
    button(appearance(), "Close appearance").click();
    await waitFor(() => !dialogOf(appearance()).open, "the dialog to close");

    // Where a scene shows. Every path here renders through the service's router.
    results.paths = [];
    const visit = async (path, options) => {
      await go(path, options);
      results.paths.push({path, scene: sceneOf() && sceneOf().theme, marks: marks()});
    };
    await visit("/tools/ws/wide");
    await visit("/dashboard", {dashboardMarked: true});
    await visit("/dashboard", {dashboardMarked: false});
    await visit("/", {dashboardMarked: true});
    await visit("/tools");
    await visit("/tools/share");
    await visit("/tools/share/x");
    await visit("/tools/sharepoint");
    await visit("/tools/support-agent/widget-test");
    await visit("/tools/a/b/c");
    await visit("/pricing");
    await visit("/tools/x/widget-test");
    await openDialog();
    results.widgetTestControls = controls();
    button(appearance(), "Close appearance").click();
    await waitFor(() => !dialogOf(appearance()).open, "the dialog to close");

    // The marks on a page with a scene: the look they give.
    await go("/tools");
    const wrapper = document.querySelector(".wrapper");
    results.marked = {background: [getComputedStyle(wrapper).backgroundColor, getComputedStyle(wrapper).backgroundImage],
                      decor: getComputedStyle(document.querySelector(".decor")).display,
                      sceneBox: document.getElementById("corvale-desktop-atmosphere").getBoundingClientRect().width > 0};

    // The service renders its whole main column again: the scene follows into it.
    await go("/tools/ws/notes");
    const started = performance.now();
    const fresh = service.replaceMain();
    await waitFor(() => {
      const scene = document.getElementById("corvale-desktop-atmosphere");
      return scene && scene.parentNode === fresh;
    }, "the scene in the new main column", 3000);
    results.rebuilt = {after: performance.now() - started, scenes: document.querySelectorAll("#corvale-desktop-atmosphere").length,
                       scene: sceneOf()};

    // Moving only while the window is focused and shown, and then smoothly: each layer's
    // transform, as the engine computes it, sampled every 50 ms of the page's timers for 1.5 s.
    const moving = () => document.getElementById("corvale-desktop-atmosphere").getAttribute("data-moving");
    const layers = () => Array.from(document.querySelectorAll("#corvale-desktop-atmosphere > div, .sheen"));
    // A busy machine wakes the scene's clock late, and its step is then as much larger as
    // the wait was longer (by at most the sample's own delay and one sampling period): a
    // sample that came L ms late counts its steps 1 + L / 150 times smaller, since the
    // scene's clock waits at least 150 ms for a step of its size.
    const SAMPLE_MS = 50;
    const advances = async () => {
      const samples = [];
      for (let i = 0; i < 30; i += 1) {
        samples.push({at: performance.now(), places: layers().map((layer) => new DOMMatrix(getComputedStyle(layer).transform))});
        await tick(SAMPLE_MS);
      }
      // How many different places each layer took, and its largest step in px between two
      // samples: the move plus, for a turning layer, the way its farthest corner turned.
      return layers().map((layer, n) => {
        const reach = Math.hypot(layer.offsetWidth, layer.offsetHeight) / 2;
        let step = 0;
        for (let i = 1; i < samples.length; i += 1) {
          const [a, b] = [samples[i - 1].places[n], samples[i].places[n]];
          const turn = Math.abs(Math.atan2(b.b, b.a) - Math.atan2(a.b, a.a)) * reach;
          const late = Math.max(0, samples[i].at - samples[i - 1].at - SAMPLE_MS);
          step = Math.max(step, (Math.hypot(b.e - a.e, b.f - a.f) + turn) / (1 + late / 150));
        }
        return {places: new Set(samples.map((sample) => String(sample.places[n]))).size, step: Number(step.toFixed(2)),
                width: document.getElementById("corvale-desktop-atmosphere").clientWidth};
      });
    };
    // The movements as the engine runs them.
    results.movements = layers().map((layer) => layer.getAnimations().map((animation) => {
      const timing = animation.effect.getComputedTiming();
      const frames = animation.effect.getKeyframes();
      return {duration: timing.duration, delay: timing.delay, direction: timing.direction,
              iterations: String(timing.iterations), easing: frames[0].easing,
              transforms: frames.map((frame) => frame.transform)};
    }));
    results.motion = {focused: moving(), advances: await advances()};
    await ask("await-blur", () => moving() === "false", "the scene to stop on blur");
    results.motion.blurred = moving();
    results.motion.blurredAdvances = await advances();
    await ask("await-focus", () => moving() === "true", "the scene to move on focus");
    results.motion.refocused = moving();
    await ask("await-hide", () => document.visibilityState === "hidden", "the page to be hidden");
    results.motion.hidden = moving();
    await ask("await-show", () => document.visibilityState === "visible" && moving() === "true", "the page to be shown");
    // Mapping the window again can bring a late blur before the focus the test gives back:
    // read the state once the focus has settled.
    await tick(400);
    await waitFor(() => document.hasFocus() && moving() === "true", "the scene to move once shown and focused", 15000);
    results.motion.shown = moving();
    results.motion.shownAdvances = await advances();

    // Printing takes the scene away until it is over.
    window.dispatchEvent(new Event("beforeprint"));
    results.printing = {during: sceneOf() !== null};
    window.dispatchEvent(new Event("afterprint"));
    results.printing.after = sceneOf() !== null;

    // A refused write still changes the page; another document's change arrives at once.
    await openDialog();
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = () => { throw new DOMException("full", "QuotaExceededError"); };
    themeButton("Midnight").click();
    Storage.prototype.setItem = setItem;
    results.unsaved = {status: controls().status, scene: sceneOf().theme, stored: stored().tools["/tools/ws/notes"]};
    button(appearance(), "Close appearance").click();
    await waitFor(() => !dialogOf(appearance()).open, "the dialog to close");
    await go("/tools/ws/wide");
    const frame = document.createElement("iframe");
    frame.src = "/workspace/writer.html?theme=arcade";
    document.body.append(frame);
    await waitFor(() => sceneOf() && sceneOf().theme === "arcade", "the other document's choice", 5000);
    results.otherDocument = sceneOf().theme;

    await openDialog();
    button(appearance(), "Use original").click();
    results.original = {scene: sceneOf(), marks: marks(), controls: controls(), stored: stored()};
    report({event: "scene", ...results});
  } catch (error) {
    ws.fail("scene", error);
  }
})();
