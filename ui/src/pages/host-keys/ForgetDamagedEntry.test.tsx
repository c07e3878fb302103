import { afterEach, describe, expect, it } from "vitest";
import { makeServer } from "../../state/fixtures";
import { byText, click, flush, render, type Rendered } from "../../state/render";
import { installBackend } from "../../state/test_backend";
import { initialViewState, viewStore } from "../../state/view";
import { ForgetDamagedEntry } from "./ForgetDamagedEntry";

let view: Rendered;

afterEach(() => view.unmount());

describe("damaged trust entry", () => {
  it("forgets the server's damaged entry, then connects", async () => {
    const backend = installBackend({
      host_key_forget_damaged: () => null,
      server_connect: () => ({ sudoMode: "root", hostKey: null, osName: "" }),
    });
    view = await render(<ForgetDamagedEntry server={makeServer({ id: "s" })} />);
    await click(byText(view.container, "button", "Forget the damaged entry and connect"));
    await flush();
    expect(backend.sent("host_key_forget_damaged")).toEqual([{ id: "s" }]);
    expect(viewStore.get().conns.s).toEqual({ state: "connected", sudoMode: "root" });
  });

  it("shows why forgetting failed and does not connect", async () => {
    viewStore.set(initialViewState());
    const backend = installBackend({
      host_key_forget_damaged: () => {
        throw "Permission denied";
      },
    });
    view = await render(<ForgetDamagedEntry server={makeServer({ id: "t" })} />);
    await click(byText(view.container, "button", "Forget the damaged entry and connect"));
    await flush();
    expect(view.container.querySelector(".error-box")?.textContent).toBe("Permission denied");
    expect(backend.sent("server_connect")).toEqual([]);
  });
});
