// The offline banner of the desktop layer: shown when the window goes offline or a probe of
// the service fails, removed when a probe gets any answer.
function desktopOffline(kit, layer) {
  const PROBE_LIMIT_MS = 6000;
  const ownFetch = kit.natives.fetch;

  let banner = null;
  let probing = false;

  function showBanner() {
    if (banner) return;
    banner = kit.el("div", "banner");
    banner.setAttribute("role", "status");
    banner.append(layer.icon("wifi"), kit.el("span", null, "You're offline. Keep this window open to preserve your work."),
      layer.button("Try again", null, probe));
    layer.root.appendChild(banner);
  }

  async function probe() {
    if (probing) return;
    probing = true;
    const limit = timeLimited(PROBE_LIMIT_MS);
    const options = {cache: "no-store", credentials: "omit", signal: limit.signal};
    try {
      if (kit.onService) await ownFetch.call(window, location.origin + "/manifest.json", {...options, mode: "same-origin"});
      else await ownFetch.call(window, kit.primaryOrigin + "/manifest.json", {...options, mode: "no-cors"});
      if (banner) banner.remove();
      banner = null;
    } catch (_) {
      showBanner();
    } finally {
      limit.done();
      probing = false;
    }
  }

  window.addEventListener("offline", showBanner);
  window.addEventListener("online", probe);
  if (navigator.onLine === false) showBanner();
}
