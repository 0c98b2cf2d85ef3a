// Checkout hand-off: on the service's /checkout page its own purchase flow is covered by a
// wall; the user pays in the browser and comes back here to check the purchase.
// `showPanelError(text)` puts a failure into the open panel's error line (false when none is).
function desktopCheckout(kit, layer, showPanelError) {
  const MARKET_LIMIT_MS = 8000;
  const PURCHASES_LIMIT_MS = 12000;
  const PURCHASE_SLACK_MS = 30000;
  const QUERY_VALUE_MAX = 4000;
  const CHECKOUT_ADDRESS_MAX = 12000;
  const CHECKOUT_PARAMS = ["plan", "market", "currency", "coupon", "gift", "recipientEmail", "recipientName",
    "recipientMessage"];
  const SERVICE_DOMAIN = new URL(kit.primaryOrigin).hostname.replace(/^www\./, "");
  const mainContent = () => document.getElementById("app-main-content");

  let wall = null;
  let checkout = null;  // the records of the current wall

  function updateCheckout() {
    if (location.pathname === "/checkout") {
      if (!wall) buildWall();
    } else if (wall) {
      wall.remove();
      wall = null;
      checkout = null;
      const main = mainContent();
      if (main && main.dataset.corvaleCheckoutLock === "true") {
        main.inert = false;
        delete main.dataset.corvaleCheckoutLock;
      }
    }
  }

  function queryMarket() {
    const query = new URLSearchParams(location.search);
    const market = query.get("market");
    if (market === "IN" || market === "GLOBAL") return market;
    const currency = query.get("currency");
    if (currency === "INR") return "IN";
    if (currency === "USD") return "GLOBAL";
    return null;
  }

  function buildWall() {
    const records = {shownAt: Date.now(), startedAt: null, noted: false, baseline: null, market: queryMarket(),
      opening: false, checking: false};
    checkout = records;
    wall = kit.el("div", "wall");
    wall.setAttribute("role", "region");
    wall.setAttribute("aria-label", "Browser checkout");
    const card = kit.el("div", "wall-card");
    const currency = kit.el("p", "currency", "Your total is shown before you pay.");
    const status = kit.el("p", "status");
    status.setAttribute("role", "status");
    status.setAttribute("aria-live", "polite");
    const say = (text, failed) => {
      status.classList.toggle("failed", Boolean(failed));
      status.textContent = text;
    };
    const showMarket = () => {
      if (records.market) currency.textContent = records.market === "IN" ? "Checkout in INR · ₹" : "Checkout in USD · $";
    };
    const continueButton = layer.button("Continue in browser", "primary", () => openCheckout(records, continueButton, say));
    const checkButton = layer.button("Check payment", null, () => checkPayment(records, checkButton, say));
    const backButton = layer.button("Back to Corvale", null, async () => {
      try {
        await kit.invoke("desktop_support_action", {action: "reopen_tool"});
      } catch (_) {
        if (!showPanelError("Could not open this page. Please try again.")) {
          say("Could not open this page. Please try again.", true);
        }
      }
    });
    const stack = kit.el("div", "stack");
    stack.append(continueButton, checkButton, backButton);
    card.append(kit.el("p", "eyebrow", "CORVALE CHECKOUT"), kit.el("h2", null, "Continue in your browser."),
      kit.el("p", "muted", `Pay on ${SERVICE_DOMAIN} in your browser.`),
      kit.el("p", "muted", "Use the same Corvale account in the browser."), currency, stack, status);
    wall.appendChild(card);
    layer.root.appendChild(wall);
    const main = mainContent();
    if (main) {
      main.inert = true;
      main.dataset.corvaleCheckoutLock = "true";
    }
    showMarket();
    records.onFocus = () => {
      if (checkout === records && records.startedAt !== null && !records.checking) checkPayment(records, checkButton, say);
    };
    if (!records.market) {
      lookUpMarket().then((market) => {
        if (market && checkout === records && !records.market) {
          records.market = market;
          showMarket();
        }
      });
    }
  }

  window.addEventListener("focus", () => {
    if (checkout && checkout.onFocus) checkout.onFocus();
  });

  async function lookUpMarket() {
    const limit = timeLimited(MARKET_LIMIT_MS);
    try {
      const response = await kit.natives.fetch.call(window, "/api/billing/market",
        {credentials: "same-origin", cache: "no-store", signal: limit.signal});
      if (!response.ok) return null;
      const data = await response.json();
      const market = data && typeof data === "object" ? data.market : null;
      return market === "IN" || market === "GLOBAL" ? market : null;
    } catch (_) {
      return null;
    } finally {
      limit.done();
    }
  }

  // The purchases on the account: {purchases: [{id, status, created}]} or a plain list.
  async function readPurchases() {
    const limit = timeLimited(PURCHASES_LIMIT_MS);
    try {
      const response = await kit.natives.fetch.call(window, "/api/billing/purchases",
        {credentials: "same-origin", cache: "no-store", signal: limit.signal});
      if (response.status === 401) return {signedOut: true};
      if (!response.ok) return {failed: true};
      const data = await response.json();
      const list = Array.isArray(data) ? data : data && Array.isArray(data.purchases) ? data.purchases : null;
      return list ? {purchases: list.filter((p) => p && typeof p === "object")} : {failed: true};
    } catch (_) {
      return {failed: true};
    } finally {
      limit.done();
    }
  }

  const isPaid = (purchase) => purchase.status === "paid" || purchase.paid === true;
  const purchaseTime = (purchase) => {
    const value = purchase.created !== undefined ? purchase.created : purchase.createdAt;
    const time = typeof value === "number" ? value : Date.parse(value);
    return Number.isFinite(time) ? time : NaN;
  };

  function checkoutAddress(records) {
    const query = new URLSearchParams(location.search);
    const carried = new URLSearchParams();
    for (const name of CHECKOUT_PARAMS) {
      const value = query.get(name);
      if (value !== null && value.length <= QUERY_VALUE_MAX) carried.set(name, value);
    }
    if (records.market) {
      carried.set("market", records.market);
      carried.delete("currency");
    }
    const text = carried.toString();
    const address = location.origin + "/checkout" + (text ? "?" + text : "");
    return address.length <= CHECKOUT_ADDRESS_MAX ? address : null;
  }

  async function openCheckout(records, control, say) {
    if (records.opening || checkout !== records) return;
    records.opening = true;
    control.disabled = true;
    control.textContent = "Opening checkout…";
    try {
      if (!records.noted) {
        records.noted = true;
        const known = await readPurchases();
        if (known.purchases) records.baseline = new Set(known.purchases.map((p) => String(p.id)));
      }
      const address = checkoutAddress(records);
      if (address === null) throw new Error("address too long");
      records.startedAt = Date.now();
      await kit.invoke("open_external", {url: address});
      if (checkout === records) {
        say("Checkout is open in your browser. Return here after paying, then select Check payment.");
      }
    } catch (_) {
      if (checkout === records) say("Could not open your browser. Please try again.", true);
    } finally {
      records.opening = false;
      control.disabled = false;
      control.textContent = "Continue in browser";
    }
  }

  async function checkPayment(records, control, say) {
    if (records.checking || checkout !== records) return;
    records.checking = true;
    control.disabled = true;
    control.textContent = "Checking…";
    say("Checking your purchase…");
    try {
      const read = await readPurchases();
      if (checkout !== records) return;
      if (read.signedOut) {
        say("Sign in to Corvale in this app to check your purchase. Use the same account as your browser.", true);
      } else if (read.failed) {
        say("Could not check your purchase. Check your connection and try again.", true);
      } else if (read.purchases.some((p) => isNewPurchase(records, p))) {
        say("A purchase for your account is confirmed. Return to Corvale to use it.");
        if (typeof window.refreshCorvaleCredits === "function") {
          try {
            window.refreshCorvaleCredits();
          } catch (_) {
            // The page refreshes its own credits later.
          }
        }
      } else {
        say("No new payment is confirmed yet. If you just paid, wait a moment and check again. Make sure you " +
          "used the same Corvale account in the browser.");
      }
    } finally {
      records.checking = false;
      control.disabled = false;
      control.textContent = "Check payment";
    }
  }

  function isNewPurchase(records, purchase) {
    if (!isPaid(purchase)) return false;
    if (records.baseline !== null) return !records.baseline.has(String(purchase.id));
    const since = (records.startedAt !== null ? records.startedAt : records.shownAt) - PURCHASE_SLACK_MS;
    return purchaseTime(purchase) >= since;
  }

  // The first click into the service's main content on /checkout puts up the wall instead.
  document.addEventListener("click", (event) => {
    if (location.pathname !== "/checkout" || wall) return;
    const main = mainContent();
    if (!main || !(event.target instanceof Node) || !main.contains(event.target)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    updateCheckout();
  }, true);

  // Puts up or takes down the wall as the page's path says; every activity request asks.
  return {update: updateCheckout};
}
