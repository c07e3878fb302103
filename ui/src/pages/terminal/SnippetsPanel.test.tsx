import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { byText, click, flush, render, type Rendered } from "../../state/render";
import { deferredAnswer, installBackend, type FakeBackend, type Pending } from "../../state/test_backend";
import { initialViewState, viewStore } from "../../state/view";
import { SnippetsPanel } from "./SnippetsPanel";

const saved = [
  { id: "A", title: "Free memory", command: "free -h" },
  { id: "B", title: "Failed services", command: "systemctl --failed" },
];

let backend: FakeBackend;
let view: Rendered;
let pending: Pending[];

beforeEach(async () => {
  viewStore.set({ ...initialViewState(), servers: [] });
  pending = [];
  backend = installBackend({ snippets_get: deferredAnswer(pending), snippets_save: () => null });
  view = await render(<SnippetsPanel serverId="s1" />);
  await flush();
});

afterEach(() => view.unmount());

const newButton = () => view.container.querySelector<HTMLButtonElement>("button[aria-label='New snippet']")!;

describe("snippets panel", () => {
  it("changes nothing until the saved list has arrived, then deletes from the whole list", async () => {
    // A snippet made before the list arrived would be saved as the whole list.
    expect(newButton().disabled).toBe(true);
    await act(async () => pending[0].resolve(saved));
    await flush();
    expect(newButton().disabled).toBe(false);
    const card = byText(view.container, ".snippet-text .small", "Free memory").closest(".snippet-card")!;
    await click(card.querySelector("button[aria-label='Delete']")!);
    await flush();
    expect(backend.sent("snippets_save")).toEqual([{ snippets: [saved[1]] }]);
  });

  it("a list that could not be read is never saved over", async () => {
    await act(async () => pending[0].reject("The snippets could not be read."));
    await flush();
    expect(newButton().disabled).toBe(true);
    expect(backend.sent("snippets_save")).toEqual([]);
  });
});
