import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import type { DbEngineRecord, DetectReply } from "../../api/databases";
import { dispatch } from "../../ipc/bridge";
import { makeServer } from "../../state/fixtures";
import { byText, click, flush, render, type Rendered } from "../../state/render";
import { installBackend, type FakeBackend } from "../../state/test_backend";
import { DatabasesPage } from "./DatabasesPage";
import { emptyRecord } from "./db_view";
import { appendLines, exitError, MAX_LOG_LINES } from "./LogsSection";

const record: DbEngineRecord = { ...emptyRecord("mariadb"), installed: true, isActive: true, active: "active", unit: "mariadb", logFile: "/var/log/mysql/error.log" };
const reply: DetectReply = {
  detection: {
    host: { packageManager: "apt-get", osId: "debian", osLike: "", osVersion: "12", codename: "bookworm", osName: "Debian", arch: "x86_64", initSystem: "systemd" },
    engines: { mariadb: record },
    mysqlLeftover: "",
    mysqlLeftoverKind: null,
  },
  canSudo: true,
  signedIn: {},
  installBlockers: {},
};

let backend: FakeBackend;
let view: Rendered | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
});

describe("logs section", () => {
  it("keeps the newest 3000 lines and turns a failed command's last lines into its error", () => {
    const many = Array.from({ length: 2999 }, (_, i) => `l${i}`);
    const kept = appendLines(many, ["a", "b"]);
    expect(kept).toHaveLength(MAX_LOG_LINES);
    expect(kept[kept.length - 1]).toBe("b");
    expect(kept[0]).toBe("l1");
    expect(exitError(["x"], 0)).toBeNull();
    expect(exitError(["x"], -2)).toBeNull();
    expect(exitError(["a", "b", "c", "d"], 1)).toBe("b\nc\nd");
    expect(exitError([], 3)).toBe("The log command exited with status 3.");
  });

  it("follows the journal, switches to the file, and stops the old stream", async () => {
    let n = 0;
    backend = installBackend({ db_detect: () => reply, db_load: () => ({ databases: [], users: [] }), web_logs: () => `stream-${++n}`, stream_stop: () => null });
    view = await render(<DatabasesPage server={makeServer({ id: "s1" })} />);
    await flush();
    await click(byText(view.container, '[role="tab"]', "Logs"));
    await flush();
    const first = backend.sent("web_logs")[0];
    expect({ ...first, onEvent: undefined }).toEqual({ id: "s1", path: null, unit: "mariadb", lines: 300, follow: true, onEvent: undefined });
    expect(view.container.textContent).toContain("Waiting for new lines…");
    await act(async () => dispatch({ kind: "channel", channel: (first.onEvent as { $channel: number }).$channel, message: { event: "lines", data: ["started"] } }));
    expect(view.container.querySelector(".db-log-lines")!.textContent).toBe("started");
    const select = view.container.querySelector<HTMLSelectElement>('select[aria-label="Log source"]')!;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value")!.set!.call(select, "file");
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await flush();
    expect(backend.sent("stream_stop")).toEqual([{ id: "stream-1" }]);
    expect(backend.sent("web_logs")[1].path).toBe("/var/log/mysql/error.log");
  });
});
