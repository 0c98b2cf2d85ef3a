// Helpers of the saving scenarios: test bytes, digests, the save notice as the user sees it,
// and the download rows of desktop_state.
window.saving = (() => {
  const MiB = 1024 * 1024;

  // xorshift32: the same bytes on every run, and no run of equal bytes to hide a shifted chunk.
  function randomBytes(size, seed) {
    const out = new Uint8Array(size);
    let x = seed >>> 0 || 1;
    for (let i = 0; i < size; i++) {
      x ^= x << 13; x >>>= 0;
      x ^= x >>> 17;
      x ^= x << 5; x >>>= 0;
      out[i] = x & 0xff;
    }
    return out;
  }

  // A large Blob without a large script array: one random MiB repeated.
  function bigBlob(mebibytes, seed) {
    const part = randomBytes(MiB, seed);
    return new Blob(Array.from({length: mebibytes}, () => part), {type: "application/octet-stream"});
  }

  async function sha256(data) {
    const buffer = data instanceof Blob ? await data.arrayBuffer() : data;
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", buffer));
    return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
  }

  // The notice box: its title, text line and buttons, as rendered.
  function notice() {
    const box = document.getElementById("corvale-file-save-status");
    if (!box || !box.isConnected) return null;
    const line = box.querySelector("[role=status], [role=alert]");
    return {
      title: box.children[1] ? box.children[1].textContent : null,
      text: line ? line.textContent : null,
      role: line ? line.getAttribute("role") : null,
      buttons: Array.from(box.querySelectorAll("button"), (b) => b.textContent),
      zIndex: box.style.zIndex,
      position: box.style.position,
      shadow: box.shadowRoot !== null,
      parentIsBody: box.parentNode === document.body,
    };
  }

  function button(label) {
    const box = document.getElementById("corvale-file-save-status");
    return box ? Array.from(box.querySelectorAll("button")).find((b) => b.textContent === label) : null;
  }

  // Resolves with the first notice that the predicate accepts.
  function waitNotice(accept, timeoutMs = 60000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const seen = notice();
        if (seen && accept(seen)) {
          observer.disconnect();
          clearTimeout(timer);
          resolve(seen);
          return true;
        }
        return false;
      };
      const observer = new MutationObserver(check);
      const timer = setTimeout(() => {
        observer.disconnect();
        reject(new Error("no such notice; last: " + JSON.stringify(notice())));
      }, timeoutMs);
      observer.observe(document.documentElement, {childList: true, subtree: true, characterData: true});
      check();
    });
  }

  const progressOf = (n) => {
    const match = n && /^Saving your file\u2026 (\d+)%$/.exec(n.text || "");
    return match ? Number(match[1]) : null;
  };

  async function rows() {
    const state = await settle("desktop_state", {});
    return state.ok ? state.ok.downloads : state;
  }

  // Runs a step and reports its outcome, also when it throws.
  async function step(name, run) {
    try {
      await report({event: name, ...(await run())});
    } catch (error) {
      await report({event: name, error: String(error && error.message || error), stack: String(error && error.stack)});
    }
  }

  return {MiB, randomBytes, bigBlob, sha256, notice, button, waitNotice, progressOf, rows, step};
})();
