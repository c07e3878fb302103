import { afterEach, describe, expect, it } from "vitest";
import { byText, render, type Rendered } from "../state/render";
import { installBackend } from "../state/test_backend";
import { updateStore } from "../state/updates";
import { UpdateDialog } from "./UpdateDialog";

let view: Rendered;

afterEach(() => view.unmount());

describe("update dialog", () => {
  it("tells a program that cannot take the update why, and offers no install", async () => {
    installBackend({});
    const reason = "This Quarn was not installed from its package (it runs from /usr/local/bin/quarn).";
    updateStore.set({
      update: { version: "1.2.0", currentVersion: "1.1.0", date: "", body: "", notInstallable: reason },
      open: true,
      phase: { name: "idle" },
    });
    view = await render(<UpdateDialog />);
    expect(document.body.textContent).toContain(reason);
    expect(Array.from(document.querySelectorAll(".modal button"), (b) => b.textContent)).not.toContain("Install and restart");
    expect(byText(document.body, ".modal button", "Later")).toBeTruthy();
  });
});
