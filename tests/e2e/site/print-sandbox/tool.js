// A print-only document as the service's print tools write it, with remote parts that the
// print frame's policy must keep from loading. Each trusted click on "Print notes" writes
// it by the next road of `roads` into the window that window.open answers; after the last
// road the same document goes into a plain frame, which does load its remote parts.
(() => {
  const probe = (tag, name) => `https://www.corvale.app/probe/${tag}-${name}`;
  const head = (tag) => `<title>Notes</title>
    <link rel="stylesheet" href="${probe(tag, "link.css")}">
    <style>@import url("${probe(tag, "import.css")}");
      .bg { height: 20px; background-image: url("${probe(tag, "bg.png")}"); }</style>`;
  const body = (tag) => `<h1 id="title" style="color: rgb(1, 2, 3)">Notes</h1><div class="bg"></div>
    <img src="https://elsewhere.test/probe/${tag}-img.png" alt="">
    <img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" alt="">`;
  const page = (tag) => `<!doctype html><html lang="en"><head>${head(tag)}</head><body>${body(tag)}</body></html>`;

  const roads = {
    "open-write": (win, tag) => { win.document.open(); win.document.write(page(tag)); win.document.close(); },
    "write-only": (win, tag) => { win.document.write(page(tag)); win.document.close(); },
    "dom": (win, tag) => {
      win.document.head.insertAdjacentHTML("beforeend", head(tag));
      win.document.body.innerHTML = body(tag);
    },
  };
  const order = Object.keys(roads);
  let next = 0;

  function describe(win) {
    const doc = win.document;
    const meta = doc.querySelector('meta[http-equiv="Content-Security-Policy"]');
    const title = doc.getElementById("title");
    return {
      sandboxed: win.frameElement !== null && win.frameElement.title === "Print preview",
      policy: meta ? meta.getAttribute("content") : null,
      policyFirst: meta !== null && doc.head.firstElementChild === meta,
      titleColor: title ? getComputedStyle(title).color : null,
    };
  }

  document.getElementById("print").addEventListener("click", () => {
    const road = order[next++];
    if (!road) return;
    const win = window.open("", "_blank");
    if (!win) {
      report({event: "printed-" + road, error: "window.open gave no window"});
      return;
    }
    try {
      roads[road](win, road);
      report({event: "printed-" + road, ...describe(win)});
    } catch (error) {
      report({event: "printed-" + road, error: String(error)});
    }
    if (next === order.length) {
      const plain = document.createElement("iframe");
      document.body.appendChild(plain);
      roads["open-write"](plain.contentWindow, "control");
      report({event: "control-written"});
    }
  });

  report({event: "ready", roads: order, downloads: typeof window.__CORVALE_NATIVE_DOWNLOADS__});
})();
