import { beforeEach, describe, expect, it } from "vitest";
import { describeError, describeRejection, installErrorReporter } from "./reporter";
import { installFakeTransport, type SentRequest } from "./test_transport";

let sent: SentRequest[];

beforeEach(() => {
  sent = installFakeTransport();
});

function errorEvent(error: unknown): ErrorEvent {
  return new ErrorEvent("error", {
    message: "x is not defined",
    filename: "quarn://app/assets/index.js",
    lineno: 12,
    colno: 7,
    error,
  });
}

describe("error reporter", () => {
  it("describes an uncaught error without a stack as one line", () => {
    expect(describeError(errorEvent(undefined))).toBe(
      "x is not defined at quarn://app/assets/index.js:12:7",
    );
  });

  it("adds the stack on a second line when there is one", () => {
    expect(describeError(errorEvent({ stack: "f@index.js:1" }))).toBe(
      "x is not defined at quarn://app/assets/index.js:12:7\nf@index.js:1",
    );
  });

  it.each([
    ["a script error with a stack", Object.assign(new Error("m"), { stack: "S" }), "unhandled rejection: S"],
    ["a script error without a stack", Object.assign(new Error("m"), { stack: "" }), "unhandled rejection: m"],
    ["a text", "gone", "unhandled rejection: gone"],
  ])("describes a rejection of %s", (_name, reason, text) => {
    expect(describeRejection(reason)).toBe(text);
  });

  it("sends uncaught errors to frontend_error", () => {
    const target = new EventTarget() as unknown as Window;
    installErrorReporter(target);
    target.dispatchEvent(errorEvent(undefined));
    expect(sent).toEqual([
      expect.objectContaining({
        cmd: "frontend_error",
        args: { message: "x is not defined at quarn://app/assets/index.js:12:7" },
      }),
    ]);
  });
});
