// Workspace appearance: an animated backdrop behind the service's dashboard and tool pages
// in one of nine colour themes, or the service's own background ("Original"). The choice is
// global, optionally different for one tool, and kept in the page's local storage.
function appearance(kit) {
  if (!kit.guard("service")) return;

  const setTimer = window.setTimeout.bind(window);
  const clearTimer = window.clearTimeout.bind(window);
  const motionQuery = typeof window.matchMedia === "function"
    ? window.matchMedia("(prefers-reduced-motion: reduce)") : null;
  const reducedMotion = () => Boolean(motionQuery && motionQuery.matches);

  const HOST_ID = "corvale-desktop-appearance";
  const STYLE_ID = "corvale-desktop-atmosphere-style";
  const SCENE_ID = "corvale-desktop-atmosphere";
  const STORE_KEY = "corvale.desktop.appearance.v1";
  const MAX_TOOL_RECORDS = 60;
  const SYNC_DELAY_MS = 90;
  const CLOSE_MS = 220;
  const WALK_LIMIT = 90;
  const WALK_DEPTH = 4;
  const DASHBOARD_MARK = '[class~="selection:bg-purple-500/30"]';
  const SURFACE_MARK = "data-corvale-appearance-surface";
  const HIDDEN_MARK = "data-corvale-appearance-hidden";
  const TOOL_PATH = /^\/tools\/[A-Za-z0-9_-]+(?:\/[A-Za-z0-9_-]+)?\/?$/;
  const SCENELESS_TOOLS = /^\/tools\/(?:support-agent\/widget-test|share)(?:\/|$)/;
  const CONTAINERS = new Set(["div", "main", "section"]);
  const SAVED = "Saved on this device. Your files stay the same.";
  const APPLIED_ONLY = "Applied for now. This device could not save your choice.";

  const THEMES = [
    {key: "original", label: "Original", hue: 275, hue2: 177},
    {key: "violet", label: "Quiet Violet", hue: 272, hue2: 251},
    {key: "midnight", label: "Midnight", hue: 217, hue2: 220},
    {key: "aurora", label: "Soft Aurora", hue: 269, hue2: 173},
    {key: "dusk", label: "Warm Dusk", hue: 24, hue2: 331},
    {key: "ocean", label: "Deep Ocean", hue: 204, hue2: 182},
    {key: "moonlight", label: "Moonlight", hue: 218, hue2: 223},
    {key: "rose", label: "Rose Quartz", hue: 327, hue2: 276},
    {key: "prism", label: "Prism", hue: 269, hue2: 190},
    {key: "arcade", label: "Neon Arcade", hue: 307, hue2: 203},
  ];
  const THEME_BY_KEY = new Map(THEMES.map((theme) => [theme.key, theme]));

  // How the material layer drifts, by theme: px, px, degrees and seconds per pass.
  const MATERIAL_MOTION = {
    violet: {flowX: 22, flowY: 12, turn: 0.7, cycle: 18},
    midnight: {flowX: 14, flowY: 8, turn: 0.7, cycle: 27},
    aurora: {flowX: 32, flowY: 17, turn: 1.2, cycle: 16},
    dusk: {flowX: 17, flowY: 16, turn: 0.7, cycle: 22},
    ocean: {flowX: 28, flowY: 15, turn: 0.7, cycle: 17},
    moonlight: {flowX: 12, flowY: 15, turn: 0.25, cycle: 24},
    rose: {flowX: 21, flowY: 13, turn: 0.7, cycle: 21},
    prism: {flowX: 24, flowY: 7, turn: 0, cycle: 20},
    arcade: {flowX: 28, flowY: 12, turn: 1, cycle: 15},
  };
  // The layers move by transforms only. Without a GPU the engine paints the whole scene again
  // for every step of any layer (the layers cover it), so the number of steps is what the
  // scene costs. The clock therefore places the layers only when one of them has moved as
  // far as it may in one step without a visible jump, at most every FRAME_MIN_MS and at
  // least every FRAME_MAX_MS: the sharp edges of the material 1.5 px; the lights, whose
  // glows fade over hundreds of pixels, 8 px (half a level of brightness); the faint sheen
  // band 3 levels of brightness at its steepest. That is 3 to 4 steps a second on average
  // (8 at the sheen's fastest) instead of a fixed 8.
  const FRAME_MIN_MS = 125;
  const FRAME_MAX_MS = 1000;
  const FRAME_SCAN_MS = 25;
  const EDGE_STEP_PX = 1.5;
  const LIGHT_STEP_PX = 8;
  const SHEEN_STEP_LEVELS = 3;

  const isToolPath = (path) => typeof path === "string" && TOOL_PATH.test(path) && !path.includes("/widget-test");
  const currentPath = () => window.location.pathname;

  function isScenePath(path, main) {
    if (path === "/" || path === "/dashboard") return Boolean(main && main.querySelector(DASHBOARD_MARK));
    if (path === "/tools") return true;
    return TOOL_PATH.test(path) && !SCENELESS_TOOLS.test(path);
  }

  // ---- store ----------------------------------------------------------------------------

  const defaults = () => ({theme: "original", motion: true, tools: Object.create(null)});

  function readStore() {
    try {
      const text = window.localStorage.getItem(STORE_KEY);
      if (text === null) return defaults();
      const raw = JSON.parse(text);
      if (raw === null || typeof raw !== "object") return defaults();
      const state = defaults();
      if (THEME_BY_KEY.has(raw.theme)) state.theme = raw.theme;
      state.motion = raw.motion !== false;
      if (raw.tools !== null && typeof raw.tools === "object") {
        const kept = Object.entries(raw.tools).filter(([path, record]) => isToolPath(path) && record !== null &&
          typeof record === "object" && THEME_BY_KEY.has(record.theme));
        for (const [path, record] of kept.slice(-MAX_TOOL_RECORDS)) {
          state.tools[path] = {theme: record.theme, motion: record.motion !== false};
        }
      }
      return state;
    } catch (unreadable) {
      return defaults();
    }
  }

  let state = defaults();

  function writeStore() {
    try {
      window.localStorage.setItem(STORE_KEY, JSON.stringify(state));
      return true;
    } catch (refused) {
      return false;
    }
  }

  const toolRecord = (path) => (Object.prototype.hasOwnProperty.call(state.tools, path) ? state.tools[path] : null);
  const effectiveRecord = () => toolRecord(currentPath()) || state;

  // ---- the scene ------------------------------------------------------------------------

  // One movement per theme for the material layer, with its theme's numbers written out.
  function materialMotionStyle() {
    return Object.entries(MATERIAL_MOTION).map(([key, {flowX, flowY, turn, cycle}]) => `
@keyframes corvale-atmosphere-material-${key} {
  from { transform: translate(${-flowX}px, ${Number((-0.55 * flowY).toFixed(2))}px) rotate(${-turn}deg); }
  to { transform: translate(${flowX}px, ${flowY}px) rotate(${turn}deg); } }
#${SCENE_ID}[data-theme="${key}"] > .material { animation-name: corvale-atmosphere-material-${key};
  animation-duration: ${cycle}s; }`).join("");
  }

  const SCENE_STYLE = `
#${SCENE_ID} { position: absolute !important; inset: 0 !important; margin: 0 !important; padding: 0 !important;
  border: 0 !important; overflow: hidden !important; pointer-events: none !important; user-select: none !important;
  -webkit-user-select: none !important; z-index: 0 !important; background: #07060c !important; contain: strict;
  --sheen: .8; }
/* The scene covers its parent and lies under the main content; low specificity, so that a
   position the page gives either of them stays. */
:where(:has(> #${SCENE_ID})) { position: relative; }
:where(#${SCENE_ID} + #app-main-content) { position: relative; }
#${SCENE_ID}::after { content: ""; position: absolute; inset: 0;
  background: linear-gradient(to right, #02020818, transparent 65%), linear-gradient(to top, #05040a80, transparent 45%); }
#${SCENE_ID} > div, #${SCENE_ID} > div > span { position: absolute; display: block; margin: 0; padding: 0; }
#${SCENE_ID} > .light { inset: -15%; opacity: .9;
  background: radial-gradient(ellipse at 25% 5%, hsl(var(--tone) 40% 55% / .26), transparent 46%);
  animation: corvale-atmosphere-light 17s ease-in-out -6s infinite alternate paused; }
#${SCENE_ID} > .light.b {
  background: radial-gradient(ellipse at 94% 74%, hsl(var(--tone2) 46% 49% / .21), transparent 44%);
  animation-duration: 21s; animation-delay: -10s; animation-direction: alternate-reverse; }
#${SCENE_ID} > .material { inset: -22px; overflow: hidden;
  animation: ease-in-out -5s infinite alternate paused; }
/* The script advances the paused movements itself (see FRAME_MIN_MS). */
#${SCENE_ID} > .light, #${SCENE_ID} > .material, #${SCENE_ID} .sheen { will-change: transform; }
#${SCENE_ID} .plane { border-radius: 50%; box-shadow: 0 40px 90px #00000059; }
#${SCENE_ID} .plane.a { width: 125%; height: 210%; left: 36%; top: -94%; transform: rotate(-31deg);
  background: radial-gradient(ellipse at 38% 98%, hsl(var(--tone) 55% 72% / .19), transparent 38%),
    linear-gradient(120deg, #16121d 38%, #08070d 65%);
  border-bottom: 1px solid hsl(var(--tone) 55% 80% / .14); }
#${SCENE_ID} .plane.b { width: 140%; height: 250%; left: 54%; top: -102%; transform: rotate(-31deg);
  background: radial-gradient(ellipse at 15% 94%, hsl(var(--tone2) 48% 65% / .18), transparent 36%),
    linear-gradient(125deg, #15111c 35%, #08070d 67%);
  border-bottom: 1px solid hsl(var(--tone2) 55% 80% / .12); }
#${SCENE_ID} .horizon { width: 135%; height: 70%; left: -13%; bottom: -64%; border-radius: 50%;
  border-top: 1px solid hsl(var(--tone) 55% 77% / .15);
  background: radial-gradient(ellipse at 50% 0%, hsl(var(--tone) 50% 65% / .12), transparent 55%); }
#${SCENE_ID} .sheen { inset: 0; opacity: var(--sheen);
  background: linear-gradient(112deg, transparent 29%, hsl(var(--tone) 75% 80% / .04) 42%,
    hsl(var(--tone2) 80% 90% / .11) 49%, hsl(var(--tone) 75% 80% / .04) 56%, transparent 70%);
  animation: corvale-atmosphere-sheen 14s ease-in-out -4s infinite alternate paused; }
@keyframes corvale-atmosphere-light { from { transform: translate(-4%, -2%); } to { transform: translate(7%, 6%); } }
@keyframes corvale-atmosphere-sheen { from { transform: translateX(-43%); } to { transform: translateX(43%); } }
${materialMotionStyle()}

#${SCENE_ID}[data-theme="midnight"] { --sheen: .35; }
#${SCENE_ID}[data-theme="midnight"] > .material { opacity: .4; }
#${SCENE_ID}[data-theme="aurora"] .plane.a { left: -23%; top: -110%; transform: rotate(19deg); }
#${SCENE_ID}[data-theme="aurora"] .plane.b { left: 56%; top: -68%; transform: rotate(-43deg); }
#${SCENE_ID}[data-theme="dusk"] .plane.a { left: 0; top: -171%; width: 155%; height: 245%; transform: rotate(-8deg); }
#${SCENE_ID}[data-theme="dusk"] .plane.b { left: 13%; top: -189%; height: 280%; transform: rotate(-8deg); }
#${SCENE_ID}[data-theme="ocean"] .plane.a { left: 13%; top: -89%; transform: rotate(-51deg); }
#${SCENE_ID}[data-theme="ocean"] .plane.b { left: 65%; top: -110%; transform: rotate(-51deg); }
#${SCENE_ID}[data-theme="moonlight"] { --sheen: .55; }
#${SCENE_ID}[data-theme="moonlight"] .plane.a { left: -16%; top: -137%; width: 160%; height: 207%; transform: none;
  background: radial-gradient(ellipse at 50% 100%, #7f91ac1c, transparent 60%), linear-gradient(#10131a, #090b11); }
#${SCENE_ID}[data-theme="moonlight"] .plane.b { display: none; }
#${SCENE_ID}[data-theme="rose"] .plane.a { left: 10%; top: -110%; transform: rotate(-17deg); }
#${SCENE_ID}[data-theme="rose"] .plane.b { left: 50%; top: -101%; transform: rotate(-17deg); }
#${SCENE_ID}[data-theme="prism"] .plane { border-radius: 0; border-bottom: 0; transform: rotate(32deg); }
#${SCENE_ID}[data-theme="prism"] .plane.a { left: 12%; top: -85%; width: 37%; height: 250%;
  border-right: 1px solid #b49bdf40; background: linear-gradient(to right, #0b0911, #2b203b); }
#${SCENE_ID}[data-theme="prism"] .plane.b { left: 78%; top: -85%; width: 30%; height: 250%;
  border-left: 1px solid #8bc7d544; background: linear-gradient(to right, #18303b, #07080d 72%); }
#${SCENE_ID}[data-theme="arcade"] .plane { width: 75%; height: 140%; border-radius: 32px; transform: rotate(-30deg); }
#${SCENE_ID}[data-theme="arcade"] .plane.a { left: 37%; top: -59%; }
#${SCENE_ID}[data-theme="arcade"] .plane.b { left: 59%; top: -52%; }

@media (prefers-reduced-motion: reduce) {
  #${SCENE_ID} > .light, #${SCENE_ID} > .material, #${SCENE_ID} .sheen { animation: none !important;
    transform: none !important; will-change: auto; }
}
@media print { #${SCENE_ID} { display: none !important; } }
[${SURFACE_MARK}] { background-color: transparent !important; background-image: none !important; }
[${HIDDEN_MARK}] { display: none !important; }`;

  let scene = null;
  let sceneParent = null;
  let marked = new Set();
  let syncTimer = null;
  let windowUnfocused = !document.hasFocus();
  let printing = false;
  let observer = null;
  let host = null;

  function buildScene() {
    const div = (className) => {
      const node = document.createElement("div");
      node.className = className;
      return node;
    };
    const made = div("");
    made.id = SCENE_ID;
    made.setAttribute("aria-hidden", "true");
    made.setAttribute("data-html2canvas-ignore", "true");
    made.setAttribute("data-export-ignore", "true");
    const material = div("material");
    for (const shape of ["plane a", "plane b", "horizon", "sheen"]) {
      const span = document.createElement("span");
      span.className = shape;
      material.append(span);
    }
    made.append(div("light"), div("light b"), material);
    return made;
  }

  // ---- motion: the three movements, advanced from one clock that runs only while moving ----

  let motionElapsed = 0;     // ms the movements have run; stands still while paused
  let motionSince = null;    // when the current run began (performance.now()), or null
  let motionTimer = null;

  const motionTime = () => motionElapsed + (motionSince === null ? 0 : performance.now() - motionSince);

  // The movements' timing function, ease-in-out: cubic-bezier(.42, 0, .58, 1).
  function easeInOut(x) {
    let low = 0;
    let high = 1;
    for (let i = 0; i < 24; i += 1) {
      const s = (low + high) / 2;
      const at = 3 * (1 - s) * (1 - s) * s * 0.42 + 3 * (1 - s) * s * s * 0.58 + s * s * s;
      if (at < x) low = s;
      else high = s;
    }
    const s = (low + high) / 2;
    return 3 * s * s - 2 * s * s * s;
  }

  // Where a movement stands at a time, from 0 (its "from" keyframe) to 1 ("to").
  function movementAt(timing, time) {
    const cycles = Math.max(0, (time - timing.delay) / timing.duration);
    const pass = Math.floor(cycles);
    const backwards = (timing.direction === "alternate-reverse") !== (pass % 2 === 1);
    const progress = cycles - pass;
    return easeInOut(backwards ? 1 - progress : progress);
  }

  // Each moving layer's movement, with the share of its whole way that one step may cover.
  function movingLayers() {
    const width = scene.clientWidth;
    const height = scene.clientHeight;
    const material = MATERIAL_MOTION[scene.getAttribute("data-theme")];
    const sheen = scene.querySelector(".sheen");
    const sheenOpacity = Number(getComputedStyle(sheen).opacity) || 1;
    // Ways in px: the lights from (-4 %, -2 %) to (7 %, 6 %) of their box (130 % of the scene);
    // the material's flow plus its turn at its corners; the sheen 86 % of the scene's width.
    const lightWay = Math.hypot(0.11 * 1.3 * width, 0.08 * 1.3 * height);
    const materialWay = material ? Math.hypot(2 * material.flowX, 1.55 * material.flowY) +
      (material.turn * Math.PI / 90) * Math.hypot(width + 44, height + 44) / 2 : 0;
    // The sheen's steepest slope: alpha .04 to .11 of a near-white over 7 % of its 112-degree
    // gradient line, crossed at sin 112 degrees when the band slides sideways.
    const sheenLevelsPerPx = 0.07 * 230 * sheenOpacity * 0.927 / (0.07 * (0.927 * width + 0.375 * height));
    const steps = [[".light", LIGHT_STEP_PX / lightWay], [".material", EDGE_STEP_PX / materialWay],
                   [".sheen", SHEEN_STEP_LEVELS / sheenLevelsPerPx / (0.86 * width)]];
    const layers = [];
    for (const [selector, share] of steps) {
      for (const layer of scene.querySelectorAll(selector)) {
        for (const animation of layer.getAnimations()) {
          layers.push({animation, timing: animation.effect.getTiming(), share: Number.isFinite(share) ? share : 1});
        }
      }
    }
    return layers;
  }

  // How long after `time` a layer will have moved one step: the next frame's delay.
  function nextStepAfter(layers, time) {
    let delay = FRAME_MIN_MS;
    for (; delay < FRAME_MAX_MS; delay += FRAME_SCAN_MS) {
      const ahead = delay + FRAME_SCAN_MS;
      if (layers.some(({timing, share}) =>
        Math.abs(movementAt(timing, time + ahead) - movementAt(timing, time)) >= share)) return delay;
    }
    return FRAME_MAX_MS;
  }

  // Brings every movement of the scene to the clock's time and returns the layers. A layer's
  // movement is made anew when its theme changes, so this runs after every change of the
  // scene too.
  function placeLayers() {
    if (!scene) return [];
    const time = motionTime();
    const layers = movingLayers();
    for (const {animation} of layers) animation.currentTime = time;
    return layers;
  }

  function motionStep() {
    const layers = placeLayers();
    motionTimer = setTimer(motionStep, layers.length ? nextStepAfter(layers, motionTime()) : FRAME_MAX_MS);
  }

  // Runs or stops the clock; a paused scene keeps where its layers stand.
  function setMotion(on) {
    if (on && motionSince === null) {
      motionSince = performance.now();
      motionTimer = setTimer(motionStep, FRAME_MIN_MS);
    } else if (!on && motionSince !== null) {
      motionElapsed = motionTime();
      motionSince = null;
      if (motionTimer !== null) clearTimer(motionTimer);
      motionTimer = null;
    }
  }

  function unmarkAll() {
    for (const element of marked) {
      element.removeAttribute(SURFACE_MARK);
      element.removeAttribute(HIDDEN_MARK);
    }
    marked = new Set();
  }

  function removeScene() {
    setMotion(false);
    if (scene) scene.remove();
    scene = null;
    sceneParent = null;
    unmarkAll();
  }

  // C. Page wrappers only: the walk goes through div, main and section and stops early.
  function markPage(main) {
    const queue = [{element: main, depth: 0}];
    for (let visited = 0; queue.length > 0 && visited < WALK_LIMIT; ) {
      const {element, depth} = queue.shift();
      if (element === host || element === scene) continue;
      visited += 1;
      const classes = element.classList;
      const container = CONTAINERS.has(element.localName);
      if (depth >= 1 && classes.contains("pointer-events-none") && classes.contains("fixed") &&
          classes.contains("inset-0")) {
        element.setAttribute(HIDDEN_MARK, "");
        marked.add(element);
        continue;
      }
      if (depth >= 1 && container && classes.contains("min-h-screen")) {
        element.setAttribute(SURFACE_MARK, "");
        marked.add(element);
      }
      if (container && depth < WALK_DEPTH) {
        for (const child of element.children) queue.push({element: child, depth: depth + 1});
      }
    }
  }

  function moving(record) {
    return record.motion && !reducedMotion() && document.visibilityState !== "hidden" && !windowUnfocused;
  }

  // A. Shows, updates or removes the scene for the page as it is now.
  function synchronise() {
    if (syncTimer !== null) clearTimer(syncTimer);
    syncTimer = null;
    const main = document.getElementById("app-main-content");
    const parent = main ? main.parentElement : null;
    const record = effectiveRecord();
    const theme = THEME_BY_KEY.get(record.theme) || THEME_BY_KEY.get("original");
    if (printing || !parent || theme.key === "original" || !isScenePath(currentPath(), main)) {
      removeScene();
      return;
    }
    if (!scene || sceneParent !== parent || !scene.isConnected) {
      removeScene();
      scene = buildScene();
      sceneParent = parent;
      parent.insertBefore(scene, main);
    } else if (scene.nextElementSibling !== main) {
      parent.insertBefore(scene, main);
    }
    scene.setAttribute("data-theme", theme.key);
    scene.style.setProperty("--tone", String(theme.hue));
    scene.style.setProperty("--tone2", String(theme.hue2));
    const on = moving(record);
    scene.setAttribute("data-moving", on ? "true" : "false");
    setMotion(on);
    placeLayers();
    for (const element of marked) if (!element.isConnected) marked.delete(element);
    markPage(main);
  }

  function scheduleSync() {
    if (syncTimer !== null) clearTimer(syncTimer);
    syncTimer = setTimer(synchronise, SYNC_DELAY_MS);
  }

  const insideOwn = (node) => Boolean((scene && scene.contains(node)) || (host && host.contains(node)));

  function ownRecord(record) {
    if (insideOwn(record.target)) return true;
    const nodes = [...record.addedNodes, ...record.removedNodes];
    return nodes.length > 0 && nodes.every((node) => node === scene || node === host ||
      (node.id === SCENE_ID && node.nodeType === Node.ELEMENT_NODE));
  }

  // ---- the dialog -----------------------------------------------------------------------

  const SHADOW_STYLE = `
@media print { :host { display: none !important; } }
* { box-sizing: border-box; }
:focus-visible { outline: 2px solid #c4b5fd; outline-offset: 2px; }
dialog { color-scheme: dark; width: min(740px, calc(100vw - 32px)); max-width: none;
  max-height: calc(100dvh - 70px); overflow: auto; scrollbar-width: thin; scrollbar-color: #82609d transparent;
  margin: auto; padding: 0; color: #f3eefb; font: 13px system-ui, "Segoe UI", sans-serif;
  border: 1px solid #bca2df38; border-radius: 20px; background: linear-gradient(135deg, #191321, #0e1018);
  box-shadow: 0 28px 72px #00000080; opacity: 0; transform: translateY(12px) scale(.985);
  transition: opacity 200ms cubic-bezier(.22,1,.36,1), transform 280ms cubic-bezier(.22,1,.36,1); }
dialog.open { opacity: 1; transform: none; }
dialog::backdrop { background: #03020899; opacity: 0; transition: opacity 200ms ease; }
dialog.open::backdrop { opacity: 1; }
.head { display: flex; align-items: center; justify-content: space-between; gap: 12px; padding: 18px 20px 0; }
h2 { margin: 0; font-size: 17px; font-weight: 650; }
.close { width: 30px; height: 30px; display: grid; place-items: center; padding: 0; border-radius: 9px;
  border: 1px solid transparent; background: transparent; color: #b5a4c8; cursor: pointer; }
.close:hover { background: #ffffff12; color: #f3eefb; }
.body { padding: 10px 20px 20px; display: grid; gap: 14px; }
p { margin: 0; line-height: 1.5; color: #d9d0e6; }
.check { display: flex; align-items: center; gap: 9px; cursor: pointer; }
.check input { width: 16px; height: 16px; accent-color: #a78bfa; margin: 0; }
.check input:disabled + span { opacity: .5; }
.tool-row[hidden] { display: none; }
.themes { display: grid; grid-template-columns: repeat(5, minmax(0, 1fr)); gap: 10px; }
.theme { position: relative; display: grid; gap: 7px; padding: 7px; border-radius: 13px; text-align: left;
  border: 1px solid #ffffff14; background: #ffffff08; color: #e9e2f3; font: inherit; font-size: 12px; cursor: pointer; }
.theme:hover { background: #ffffff10; }
.theme[aria-pressed="true"] { background: #261d33; border-color: #c6a6ee99; }
.preview { display: block; height: 60px; border-radius: 9px; overflow: hidden; background:
  radial-gradient(ellipse at 25% 10%, hsl(var(--tone) 45% 58% / .55), transparent 55%),
  radial-gradient(ellipse at 90% 80%, hsl(var(--tone2) 50% 52% / .45), transparent 55%),
  linear-gradient(150deg, #16121d 40%, #08070d 70%); }
.theme[data-theme="original"] .preview { background: linear-gradient(150deg, hsl(var(--tone) 30% 18%),
  hsl(var(--tone2) 25% 12%)); }
.mark { position: absolute; top: 11px; right: 11px; width: 18px; height: 18px; border-radius: 50%;
  display: none; place-items: center; font-size: 11px; background: #c4b5fd; color: #1a1427; }
.theme[aria-pressed="true"] .mark { display: grid; }
.hint { font-size: 12px; color: #b5a4c8; margin: 2px 0 0 25px; }
.foot { display: flex; align-items: center; justify-content: space-between; gap: 12px; flex-wrap: wrap; }
.status { font-size: 12px; color: #b5a4c8; }
.action { min-height: 36px; padding: 0 14px; border-radius: 10px; border: 1px solid #c4b5fd30;
  background: #ffffff0d; color: #f3eefb; font: inherit; cursor: pointer; }
.action:hover { background: #ffffff17; }
@media (max-width: 600px) { .themes { grid-template-columns: repeat(3, minmax(0, 1fr)); } .preview { height: 55px; } }
@media (max-width: 390px) { .themes { grid-template-columns: repeat(2, minmax(0, 1fr)); } }
@media (prefers-reduced-motion: reduce) {
  dialog { transform: none; transition: opacity 120ms linear; }
  dialog::backdrop { transition: none; opacity: 1; }
}`;

  let dialog = null;
  let closeButton = null;
  let toolRow = null;
  let toolBox = null;
  let motionBox = null;
  let hint = null;
  let status = null;
  let themeButtons = new Map();
  let closeTimer = null;
  let focusBack = null;

  function element(tag, props, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(props || {})) {
      if (key === "class") node.className = value;
      else if (key === "text") node.textContent = value;
      else if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
      else node.setAttribute(key, value);
    }
    node.append(...children);
    return node;
  }

  function closeIcon() {
    const ns = "http://www.w3.org/2000/svg";
    const svg = document.createElementNS(ns, "svg");
    svg.setAttribute("viewBox", "0 0 16 16");
    svg.setAttribute("width", "14");
    svg.setAttribute("height", "14");
    svg.setAttribute("aria-hidden", "true");
    const path = document.createElementNS(ns, "path");
    path.setAttribute("d", "M3.5 3.5l9 9m0-9l-9 9");
    path.setAttribute("stroke", "currentColor");
    path.setAttribute("stroke-width", "1.6");
    path.setAttribute("stroke-linecap", "round");
    svg.append(path);
    return svg;
  }

  function buildHost() {
    host = element("div", {id: HOST_ID, "data-html2canvas-ignore": "true"});
    const root = host.attachShadow({mode: "open"});
    closeButton = element("button", {class: "close", type: "button", "aria-label": "Close appearance",
                                     onclick: () => closeDialog()}, closeIcon());
    toolBox = element("input", {type: "checkbox", onchange: () => changeToolRecord(toolBox.checked)});
    toolRow = element("label", {class: "check tool-row"}, toolBox,
                      element("span", {text: "Use a different look for this tool"}));
    const group = element("div", {class: "themes", role: "group", "aria-label": "Workspace background"});
    for (const theme of THEMES) {
      const preview = element("span", {class: "preview", "aria-hidden": "true"});
      preview.style.setProperty("--tone", String(theme.hue));
      preview.style.setProperty("--tone2", String(theme.hue2));
      const button = element("button", {class: "theme", type: "button", "data-theme": theme.key,
                                        "aria-pressed": "false", onclick: () => change({theme: theme.key})},
                             preview, element("span", {text: theme.label}),
                             element("span", {class: "mark", "aria-hidden": "true", text: "\u2713"}));
      themeButtons.set(theme.key, button);
      group.append(button);
    }
    motionBox = element("input", {type: "checkbox", onchange: () => change({motion: motionBox.checked})});
    hint = element("p", {class: "hint"});
    status = element("div", {class: "status", role: "status", "aria-live": "polite", text: SAVED});
    dialog = element("dialog", {"aria-labelledby": "appearance-title"},
      element("div", {class: "head"}, element("h2", {id: "appearance-title", text: "Workspace appearance"}),
              closeButton),
      element("div", {class: "body"},
        element("p", {text: "Choose a background for your dashboard and tools. Category pages keep their own look."}),
        toolRow,
        group,
        element("div", {}, element("label", {class: "check"}, motionBox,
                                   element("span", {text: "Gentle background motion"})), hint),
        element("div", {class: "foot"}, status,
                element("button", {class: "action", type: "button", text: "Use original",
                                   onclick: () => change({theme: "original", motion: true})}))));
    dialog.addEventListener("cancel", (event) => {
      event.preventDefault();
      closeDialog();
    });
    dialog.addEventListener("close", () => {
      if (closeTimer === null && !dialog.open) finishClose();
    });
    dialog.addEventListener("click", (event) => {
      if (event.target !== dialog) return;
      const box = dialog.getBoundingClientRect();
      const inside = event.clientX >= box.left && event.clientX <= box.right &&
        event.clientY >= box.top && event.clientY <= box.bottom;
      if (!inside) closeDialog();
    });
    root.append(element("style", {text: SHADOW_STYLE}), dialog);
  }

  // D. Brings the dialog's controls in line with the state, then the scene.
  function apply() {
    const path = currentPath();
    const onTool = isToolPath(path);
    const record = effectiveRecord();
    toolRow.hidden = !onTool;
    toolBox.checked = onTool && toolRecord(path) !== null;
    for (const [key, button] of themeButtons) button.setAttribute("aria-pressed", String(key === record.theme));
    const original = record.theme === "original";
    motionBox.disabled = original || reducedMotion();
    motionBox.checked = !motionBox.disabled && record.motion;
    hint.textContent = reducedMotion() ? "Your reduced-motion preference is respected."
      : original ? "The original background stays still."
        : record.motion ? "Softly moving shapes and light." : "Motion is paused.";
    synchronise();
  }

  function saveAndApply() {
    status.textContent = writeStore() ? SAVED : APPLIED_ONLY;
    apply();
  }

  // E. Theme, motion and "Use original" change the record in force on this page.
  function change(fields) {
    Object.assign(effectiveRecord(), fields);
    saveAndApply();
  }

  function changeToolRecord(wanted) {
    const path = currentPath();
    if (!isToolPath(path)) return;
    if (wanted) state.tools[path] = {theme: state.theme, motion: state.motion};
    else delete state.tools[path];
    saveAndApply();
  }

  function openDialog() {
    if (closeTimer !== null) {
      clearTimer(closeTimer);
      closeTimer = null;
    }
    if (dialog.open) {
      dialog.classList.add("open");
      return;
    }
    focusBack = document.activeElement;
    apply();
    dialog.showModal();
    window.requestAnimationFrame(() => {
      if (!dialog.open || closeTimer !== null) return;
      dialog.classList.add("open");
      const pressed = themeButtons.get(effectiveRecord().theme);
      if (pressed) pressed.focus();
    });
  }

  function closeDialog() {
    if (!dialog.open || closeTimer !== null) return;
    dialog.classList.remove("open");
    closeTimer = setTimer(() => {
      closeTimer = null;
      if (dialog.open) dialog.close();
      finishClose();
    }, reducedMotion() ? 0 : CLOSE_MS);
  }

  function finishClose() {
    dialog.classList.remove("open");
    const back = focusBack;
    focusBack = null;
    if (back && back.isConnected && typeof back.focus === "function") back.focus({preventScroll: true});
  }

  // ---- installation and the page's events ---------------------------------------------

  function observeBody() {
    if (document.body) observer.observe(document.body, {childList: true, subtree: true});
  }

  function onPageHide() {
    if (syncTimer !== null) clearTimer(syncTimer);
    syncTimer = null;
    if (closeTimer !== null) {
      clearTimer(closeTimer);
      closeTimer = null;
      if (dialog.open) dialog.close();
      finishClose();
    }
    observer.disconnect();
    removeScene();
  }

  function onPageShow(event) {
    if (!event.persisted) return;
    state = readStore();
    windowUnfocused = !document.hasFocus();
    observeBody();
    apply();
  }

  function install() {
    if (document.getElementById(HOST_ID)) return;
    state = readStore();
    buildHost();
    if (!document.getElementById(STYLE_ID)) {
      (document.head || document.documentElement).appendChild(element("style", {id: STYLE_ID, text: SCENE_STYLE}));
    }
    const ui = window.__CORVALE_NATIVE_UI__;
    if (ui && typeof ui.mount === "function") ui.mount(host);
    else if (document.body) document.body.appendChild(host);

    window.addEventListener("corvale:open-appearance", openDialog);
    window.addEventListener("storage", (event) => {
      if (event.key !== STORE_KEY && event.key !== null) return;
      state = readStore();
      apply();
    });
    window.addEventListener("popstate", synchronise);
    if (window.navigation && typeof window.navigation.addEventListener === "function") {
      window.navigation.addEventListener("navigate", () => {
        removeScene();
        scheduleSync();
      });
    }
    document.addEventListener("visibilitychange", synchronise);
    window.addEventListener("beforeprint", () => {
      printing = true;
      removeScene();
    });
    window.addEventListener("afterprint", () => {
      printing = false;
      synchronise();
    });
    window.addEventListener("blur", () => {
      windowUnfocused = true;
      synchronise();
    });
    window.addEventListener("focus", () => {
      windowUnfocused = false;
      synchronise();
    });
    if (motionQuery && typeof motionQuery.addEventListener === "function") motionQuery.addEventListener("change", apply);
    window.addEventListener("pagehide", onPageHide);
    window.addEventListener("pageshow", onPageShow);
    observer = new MutationObserver((records) => {
      if (!records.every(ownRecord)) scheduleSync();
    });
    observeBody();
    apply();
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", install, {once: true});
  else install();
}
