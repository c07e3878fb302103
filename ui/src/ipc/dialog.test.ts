import { beforeEach, describe, expect, it } from "vitest";
import { dispatch } from "./bridge";
import { confirmDialog } from "./dialog";
import { installFakeTransport, type SentRequest } from "./test_transport";

let sent: SentRequest[];

beforeEach(() => {
  sent = installFakeTransport();
});

describe("confirmDialog", () => {
  it("asks the dialog facility with default labels and resolves to the answer", async () => {
    const answer = confirmDialog("Quit Quarn?", { kind: "warning" });
    expect(sent[0]).toMatchObject({
      cmd: "plugin:dialog|message",
      args: { message: "Quit Quarn?", title: "Quarn", kind: "warning", okLabel: "Yes", cancelLabel: "No" },
    });
    dispatch({ kind: "reply", id: sent[0].id, ok: true, value: true });
    await expect(answer).resolves.toBe(true);
  });

  it("takes custom labels and treats anything but true as cancel", async () => {
    const answer = confirmDialog("Close?", { okLabel: "Close", cancelLabel: "Keep" });
    expect(sent[0].args).toMatchObject({ okLabel: "Close", cancelLabel: "Keep", kind: "info" });
    dispatch({ kind: "reply", id: sent[0].id, ok: true, value: null });
    await expect(answer).resolves.toBe(false);
  });
});
