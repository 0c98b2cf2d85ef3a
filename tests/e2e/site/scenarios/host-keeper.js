// Exercises the host keeper of the injected scripts on a service page: mounting, body
// replacement, moved and removed hosts, a page without body, the read-only page globals,
// and a round trip through the back-forward cache. Results go to /__report at the end.
(() => {
  const ui = window.__CORVALE_NATIVE_UI__;
  const results = {};
  const tick = () => new Promise((resolve) => setTimeout(resolve, 30));
  // The injected scripts mount hosts of their own, after this page's (registration order).
  const ownHosts = () => [...document.body.children].filter((e) => e.id.startsWith("test-host-")).map((e) => e.id);

  // A second visit that was not restored from the cache runs this script again.
  if (sessionStorage.getItem("keeper-left") === "1") {
    report({event: "keeper", restoredFromCache: false, ...JSON.parse(sessionStorage.getItem("keeper-results"))});
    return;
  }

  function makeHost(n) {
    const host = document.createElement("div");
    host.id = `test-host-${n}`;
    const root = host.attachShadow({mode: "open"});
    const button = document.createElement("button");
    button.textContent = `host ${n}`;
    host.clicks = 0;
    button.addEventListener("click", () => host.clicks++);
    root.appendChild(button);
    return host;
  }

  function checkGlobals() {
    const names = ["__CORVALE_NATIVE_UI__", "__IS_CORVALE_DESKTOP__", "__CORVALE_QUICK_DROP__",
                   "__CORVALE_DESKTOP_VERSION__", "__CORVALE_NATIVE_DOWNLOADS__", "__CORVALE_NATIVE_WORKSPACE__"];
    const out = {};
    for (const name of names) {
      if (!(name in window)) continue;
      const before = window[name];
      const d = Object.getOwnPropertyDescriptor(window, name);
      window[name] = "replaced";
      let redefined = "kept";
      try {
        Object.defineProperty(window, name, {value: "redefined"});
        redefined = "redefined";
      } catch (e) {
        redefined = e.constructor.name;
      }
      out[name] = {
        descriptor: [d.writable, d.enumerable, d.configurable],
        assignKept: window[name] === before,
        deleted: delete window[name],
        redefined,
        keptAfterAll: window[name] === before,
      };
      if (typeof before === "object" && before !== null) {
        before.addedByPage = 1;
        const methods = Object.keys(before);
        for (const m of methods) before[m] = null;
        out[name].frozen = Object.isFrozen(before);
        out[name].membersKept = "addedByPage" in before ? false : methods.every((m) => typeof before[m] === "function");
      }
    }
    return out;
  }

  async function run() {
    results.mountType = typeof ui?.mount;
    const h1 = makeHost(1);
    const h2 = makeHost(2);
    results.mountReturns = [ui.mount(h1) === h1, ui.mount(h2) === h2, ui.mount(h1) === h1];
    results.afterMount = ownHosts();

    // The page replaces body: the hosts follow, intact, in registration order (h1 was
    // mounted twice: one entry, so it stays first).
    const shadow1 = h1.shadowRoot;
    const fresh = document.createElement("body");
    fresh.innerHTML = "<main><p>Rendered again.</p></main>";
    document.documentElement.replaceChild(fresh, document.body);
    await tick();
    h1.shadowRoot.querySelector("button").click();
    results.afterBodyReplaced = {
      hosts: ownHosts(),
      inNewBody: h1.parentNode === fresh && h2.parentNode === fresh,
      // After the page's content come only hosts (the injected scripts mount theirs too).
      atEnd: [...fresh.children].indexOf(h1) > 0 &&
        [...fresh.children].slice([...fresh.children].indexOf(h1)).every((e) => /^(test-host-|corvale-)/.test(e.id)),
      sameShadow: h1.shadowRoot === shadow1,
      listenerKept: h1.clicks === 1,
      copies: document.querySelectorAll("#test-host-1, #test-host-2").length,
    };

    // A host moved into a container, and a removed host, come back to the end of body.
    const box = document.createElement("section");
    document.body.appendChild(box);
    box.appendChild(h1);
    await tick();
    results.afterMove = {parentIsBody: h1.parentNode === document.body, last: document.body.lastElementChild === h1};
    h2.remove();
    await tick();
    results.afterRemove = {parentIsBody: h2.parentNode === document.body, hosts: ownHosts()};

    // No body: a mount registers, the host stays detached until a body comes.
    document.body.remove();
    const h3 = makeHost(3);
    results.withoutBody = {returned: ui.mount(h3) === h3, connected: h3.isConnected};
    document.documentElement.appendChild(document.createElement("body"));
    await tick();
    results.bodyBack = ownHosts();
    document.body.innerHTML = "<main><p>Service page content.</p></main>";
    await tick();
    results.afterChildrenReplaced = ownHosts();

    results.globals = checkGlobals();

    // Back-forward cache: while hidden the keeper lets a removed host be; on return it
    // puts the host back at once.
    window.addEventListener("pagehide", (event) => {
      if (!event.persisted) return;
      h2.remove();
      queueMicrotask(() => { results.hiddenHostStaysRemoved = !h2.isConnected; });
    });
    window.addEventListener("pageshow", (event) => {
      if (!event.persisted) return;
      results.reattachedAtOnce = h2.parentNode === document.body;
      setTimeout(async () => {
        results.afterReturn = ownHosts();
        const again = document.createElement("body");
        document.documentElement.replaceChild(again, document.body);
        await tick();
        results.keeperActiveAgain = ownHosts();
        sessionStorage.removeItem("keeper-left");
        report({event: "keeper", restoredFromCache: true, ...results});
      }, 0);
    });
    sessionStorage.setItem("keeper-results", JSON.stringify(results));
    sessionStorage.setItem("keeper-left", "1");
    setTimeout(() => { location.href = "/scenarios/host-keeper-away.html"; }, 100);
  }

  if (typeof ui?.mount !== "function") {
    report({event: "keeper", mountType: typeof ui?.mount});
    return;
  }
  run().catch((error) => report({event: "keeper", error: String(error && error.stack || error)}));
})();
