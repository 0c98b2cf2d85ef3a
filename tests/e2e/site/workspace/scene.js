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

    // Moving only while the window is focused and shown, and then in small steps, judged by
    // the scene's own clock. The clock leaves each layer's movement paused where it placed
    // the layer last, at the clock's time then (animation.currentTime): the page looks every
    // LOOK_MS of its timers and notes each placement, its time on the scene's clock and the
    // place the engine computes for it.
    const moving = () => document.getElementById("corvale-desktop-atmosphere").getAttribute("data-moving");
    const layers = () => Array.from(document.querySelectorAll("#corvale-desktop-atmosphere > div, .sheen"));
    const LOOK_MS = 10;
    const SPAN_MS = 1500;
    const GUARD_MS = 15000;
    const look = () => ({at: performance.now(), layers: layers().map((layer) => ({
      time: layer.getAnimations()[0].currentTime, place: new DOMMatrix(getComputedStyle(layer).transform)}))});
    // The placements of layer n that the looks saw happen, each with the look that first saw it.
    const placements = (looks, n) => looks.flatMap((l, k) =>
      (k > 0 && l.layers[n].time !== looks[k - 1].layers[n].time ? [{...l.layers[n], seen: k}] : []));
    // Still, the looks go on for SPAN_MS of the page's clock; moving, until the scene's clock
    // has placed the layers over SPAN_MS of its own time (or, for a scene that stands still,
    // for GUARD_MS of the page's clock).
    const watch = async (still) => {
      const looks = [look()];
      const enough = () => {
        const ran = looks[looks.length - 1].at - looks[0].at;
        if (still) return ran >= SPAN_MS;
        const seen = placements(looks, 0);
        return ran >= GUARD_MS || (seen.length > 0 && seen[seen.length - 1].time - seen[0].time >= SPAN_MS);
      };
      while (!enough()) {
        await tick(LOOK_MS);
        looks.push(look());
      }
      return looks;
    };
    // Each layer's steps between two placements the looks saw: the move plus, for a turning
    // layer, the way its farthest corner turned. A busy machine wakes the scene's clock late,
    // and a step then also covers the time the clock overran, which the page's clock bounds.
    // While the scene moves, its clock runs with the page's, one offset apart: a placement
    // first seen by look s came before look s ran, so before its time on the scene's clock
    // plus the least of at[s] - time over the placements seen. The page's timers fire in the
    // order they fall due, so the clock's timer for that placement fell due after the timer
    // of look s - 1, set when look s - 2 ran: the placement came less than its page time -
    // at[s - 2] - LOOK_MS late. Of a step over `gap` ms of the scene's clock, the part made
    // in that time does not count (over a second the movements are even enough to share a
    // step out by time). The clock's own step, from reading its time to setting its timer,
    // takes a moment and counts as on time.
    const steps = async (still) => {
      const looks = await watch(still);
      const at = looks.map((l) => l.at);
      const round = (x) => (x === undefined ? x : Number(x.toFixed(2)));
      return layers().map((layer, n) => {
        const reach = Math.hypot(layer.offsetWidth, layer.offsetHeight) / 2;
        const seen = placements(looks, n);
        const offset = Math.min(...seen.map((p) => at[p.seen] - p.time));
        let worst = {step: 0};
        for (let k = 1; k < seen.length; k += 1) {
          const [a, b] = [seen[k - 1], seen[k]];
          const turn = Math.abs(Math.atan2(b.place.b, b.place.a) - Math.atan2(a.place.b, a.place.a)) * reach;
          const move = Math.hypot(b.place.e - a.place.e, b.place.f - a.place.f) + turn;
          const gap = b.time - a.time;
          const late = Math.max(0, b.time + offset - at[b.seen - 2] - LOOK_MS);
          const step = move * Math.max(0, gap - late) / gap;
          if (step >= worst.step) worst = {step, move, gap, late};
        }
        // The largest step as judged, with its move, its gap and the lateness taken off.
        return {places: new Set(looks.map((l) => String(l.layers[n].place))).size, steps: Math.max(0, seen.length - 1),
                step: round(worst.step), move: round(worst.move), gap: round(worst.gap), late: round(worst.late),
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
    results.motion = {focused: moving(), advances: await steps(false)};
    await ask("await-blur", () => moving() === "false", "the scene to stop on blur");
    results.motion.blurred = moving();
    results.motion.blurredAdvances = await steps(true);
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
    results.motion.shownAdvances = await steps(false);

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
