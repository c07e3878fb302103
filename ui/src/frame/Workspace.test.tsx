import { afterEach, describe, expect, it, vi } from "vitest";
import { useState } from "react";
import { act } from "react";
import { makeServer } from "../state/fixtures";
import { flush, render, type Rendered } from "../state/render";
import { installBackend } from "../state/test_backend";
import { frameAnswers } from "../state/frame_answers";
import { initialViewState, viewStore, type ConnState } from "../state/view";
import { Workspace } from "./Workspace";

// A page that holds what was typed into it, as a dialog's field does.
function FakePage() {
  const [text, setText] = useState("");
  return <input className="typed" value={text} onChange={(e) => setText(e.target.value)} />;
}
vi.mock("./page_components", () => ({ pageComponent: () => FakePage }));

const server = makeServer({ id: "a", name: "web-1", host: "web-1.example" });
let view: Rendered | undefined;

function setConn(conn: ConnState) {
  act(() => viewStore.set((s) => ({ conns: { ...s.conns, a: conn } })));
}

afterEach(() => {
  view?.unmount();
  view = undefined;
  viewStore.set(() => initialViewState());
});

describe("server workspace through an outage", () => {
  it("shows the gate alone before the first connection", async () => {
    installBackend(frameAnswers);
    viewStore.set(() => ({ servers: [server], tabs: ["a"], active: "a" }));
    setConn({ state: "connecting" });
    view = await render(<Workspace server={server} hidden={false} />);
    await flush();
    expect(view.container.querySelector(".typed")).toBeNull();
    expect(view.container.querySelector(".gate")!.textContent).toContain("Connecting to web-1.example…");
  });

  it("keeps the pages and what was typed mounted under the gate while the connection is gone", async () => {
    installBackend(frameAnswers);
    viewStore.set(() => ({ servers: [server], tabs: ["a"], active: "a" }));
    setConn({ state: "connected", sudoMode: "root" });
    view = await render(<Workspace server={server} hidden={false} />);
    const field = await vi.waitFor(() => {
      const found = view!.container.querySelector<HTMLInputElement>(".typed");
      expect(found).not.toBeNull();
      return found!;
    });
    act(() => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setter.call(field, "0 3 * * * backup.sh");
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });

    for (const conn of [{ state: "connecting" }, { state: "error", error: { kind: "unreachable", message: "Connection refused" } }] as ConnState[]) {
      setConn(conn);
      const over = view.container.querySelector(".gate-over");
      expect(over).not.toBeNull();
      expect(view.container.querySelector(".typed")).toBe(field);
      expect(field.closest(".page-host")!.hasAttribute("inert")).toBe(true);
    }
    expect(view.container.querySelector(".gate-over")!.textContent).toContain("Could not connect");

    setConn({ state: "connected", sudoMode: "root" });
    expect(view.container.querySelector(".gate-over")).toBeNull();
    expect(view.container.querySelector<HTMLInputElement>(".typed")!.value).toBe("0 3 * * * backup.sh");
    expect(field.closest(".page-host")!.hasAttribute("inert")).toBe(false);
  });

  it("starts a page first shown under the gate afresh once the connection is back, so that it reads again", async () => {
    installBackend(frameAnswers);
    viewStore.set(() => ({ servers: [server], tabs: ["a"], active: "a" }));
    setConn({ state: "connected", sudoMode: "root" });
    view = await render(<Workspace server={server} hidden={false} />);
    await vi.waitFor(() => expect(view!.container.querySelector(".typed")).not.toBeNull());
    setConn({ state: "error", error: { kind: "unreachable", message: "Connection refused" } });
    act(() => viewStore.set((s) => ({ modules: { ...s.modules, a: "logs" } })));
    const underGate = view.container.querySelector(".typed");
    expect(underGate).not.toBeNull();
    setConn({ state: "connecting" });
    expect(view.container.querySelector(".typed")).toBe(underGate);

    setConn({ state: "connected", sudoMode: "root" });
    const fresh = view.container.querySelector(".typed");
    expect(fresh).not.toBeNull();
    expect(fresh).not.toBe(underGate);
    // Only that once: a later outage keeps the page as it is.
    setConn({ state: "connecting" });
    setConn({ state: "connected", sudoMode: "root" });
    expect(view.container.querySelector(".typed")).toBe(fresh);
  });

  it("offers to forget a damaged trust entry only when the connect names one", async () => {
    installBackend(frameAnswers);
    viewStore.set(() => ({ servers: [server], tabs: ["a"], active: "a" }));
    const message = "The trust file /d/known_hosts holds a damaged entry for this server on line 2.";
    setConn({ state: "error", error: { kind: "unreachable", message, damagedTrustEntry: true } });
    view = await render(<Workspace server={server} hidden={false} />);
    const offers = () => Array.from(view!.container.querySelectorAll(".gate button"), (b) => b.textContent);
    expect(view.container.querySelector(".gate")!.textContent).toContain(message);
    expect(offers()).toContain("Forget the damaged entry and connect");
    setConn({ state: "error", error: { kind: "unreachable", message: "Connection refused" } });
    expect(offers()).not.toContain("Forget the damaged entry and connect");
  });
});
