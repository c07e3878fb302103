import { describe, expect, it } from "vitest";
import { errorText } from "./errors";

describe("errorText", () => {
  it.each([
    ["a text unchanged", "This server is no longer in the library.", "This server is no longer in the library."],
    ["host key changed", { kind: "hostKeyChanged" }, "The server's identity (host key) has changed since you last connected."],
    ["auth failed with its message", { kind: "authFailed", message: "Wrong password." }, "Wrong password."],
    ["auth failed, empty message", { kind: "authFailed", message: "" }, "Authentication failed."],
    ["unreachable without message", { kind: "unreachable" }, "Could not reach the server."],
    ["unreachable with its message", { kind: "unreachable", message: "Timed out." }, "Timed out."],
    ["a script error", new Error("boom"), "boom"],
    ["a number", 42, "42"],
    ["null", null, "null"],
    ["an object without kind", { a: 1 }, '{"a":1}'],
  ])("%s", (_name, reason, text) => {
    expect(errorText(reason)).toBe(text);
  });
});
