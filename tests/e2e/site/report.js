// Sends one result object to the stand-in service, which records it for the test.
window.report = (result) =>
  fetch("/__report", {method: "POST", headers: {"Content-Type": "application/json"}, body: JSON.stringify(result)});

// Calls a command and describes how it settled.
window.settle = async (command, payload, options) => {
  try {
    const value = await window.__CORVALE_BRIDGE__.invoke(command, payload, options);
    return {ok: value instanceof ArrayBuffer ? {bytes: value.byteLength} : value};
  } catch (error) {
    return {err: error, type: typeof error};
  }
};

// Resolves once the test has raised the flag NAME (Session.raise_flag): its go-ahead.
window.untilFlag = async (name) => {
  const raised = () => fetch("/__flag?name=" + name).then((answer) => answer.ok, () => false);
  while (!(await raised())) await new Promise((resolve) => setTimeout(resolve, 100));
};

// Resolves once the app has handled this page's finished load (its listeners ran): the
// engine tells the app of the load after the load event, on the same channel as a call
// sent after that event, so the call's answer comes later.
window.loadSeenByApp = async () => {
  await new Promise((resolve) => setTimeout(resolve, 0));
  await settle("desktop_state", {});
};
