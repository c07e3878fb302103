import { describe, expect, it } from "vitest";
import { orderedInput } from "./ordered_input";

// A back end whose answers come back in whatever order the test chooses.
function backEnd() {
  const sent: { id: string; data: string; answer: (ok: boolean) => void }[] = [];
  const send = (id: string, data: string) =>
    new Promise((resolve, reject) => sent.push({ id, data, answer: (ok) => (ok ? resolve(null) : reject(new Error("gone"))) }));
  return { sent, send };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("terminal input order", () => {
  it("sends one write at a time and joins what was typed meanwhile, in typing order", async () => {
    const { sent, send } = backEnd();
    const write = orderedInput(send);
    write("t1", "1");
    write("t1", "9");
    write("t1", "5");
    expect(sent.map((s) => s.data)).toEqual(["1"]);
    sent[0].answer(true);
    await flush();
    expect(sent.map((s) => s.data)).toEqual(["1", "95"]);
    write("t1", "0");
    sent[1].answer(true);
    await flush();
    expect(sent.map((s) => s.data)).toEqual(["1", "95", "0"]);
  });

  it("keeps going after a failed write and never joins input of two shells", async () => {
    const { sent, send } = backEnd();
    const write = orderedInput(send);
    write("old", "a");
    write("old", "b");
    write("new", "c");
    write("new", "d");
    sent[0].answer(false);
    await flush();
    sent[1].answer(true);
    await flush();
    sent[2].answer(true);
    await flush();
    expect(sent.map((s) => [s.id, s.data])).toEqual([["old", "a"], ["old", "b"], ["new", "cd"]]);
    write("new", "e");
    expect(sent.map((s) => s.data)).toEqual(["a", "b", "cd", "e"]);
  });
});
