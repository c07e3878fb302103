// React tells, on the console, of every lazily loaded page that finishes loading outside act().
// The tests wait for what such a page shows instead, so the notice says nothing here; and one
// printed while the test file is being torn down makes the runner report an error of its own.
const reactError = console.error.bind(console);
console.error = (...args: unknown[]) => {
  if (typeof args[0] === "string" && args[0].includes("not wrapped in act(")) return;
  reactError(...args);
};
