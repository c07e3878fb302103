// Runs before the page's own scripts: keeps what the back end sends until the page's bridge
// takes over window.__quarn_dispatch.
(() => {
  if (window.__quarn_dispatch) return;
  const pending = [];
  window.__quarn_pending = pending;
  window.__quarn_dispatch = (message) => pending.push(message);
})();
