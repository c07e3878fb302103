import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { CronHeader, CrontabListing } from "../../api/cron";
import { makeServer } from "../../state/fixtures";
import { byText, click, flush, render, type Rendered } from "../../state/render";
import { installBackend, type FakeBackend } from "../../state/test_backend";
import { CronPage } from "./CronPage";

const server = makeServer({ id: "s1" });
const header: CronHeader = {
  hasSystemd: true,
  serviceUnit: "cron",
  serviceActive: true,
  serviceEnabled: false,
  crontabInstalled: true,
  me: "alice",
  zone: "",
  zoneLabel: "UTC+0000",
  offsetSeconds: 0,
  serverEpoch: Math.floor(Date.now() / 1000),
};
const listing = (text: string, enabled = true): CrontabListing => ({
  target: { kind: "mine" },
  title: "crontab of alice",
  text,
  exists: true,
  jobs: [
    {
      line: 1,
      enabled,
      expression: "@reboot",
      user: null,
      command: "backup.sh",
      label: "Backup",
      labelLine: 0,
      environment: [],
      summary: "At reboot (when cron starts)",
      runsAs: "alice",
      next: [],
      deleteLines: ["# Backup", "@reboot backup.sh"],
    },
  ],
  environment: [],
  unrecognised: 1,
});

let backend: FakeBackend;
let view: Rendered;

beforeEach(async () => {
  backend = installBackend({
    cron_header: () => header,
    cron_read: () => listing("# Backup\n@reboot backup.sh\nbad line\n"),
    cron_edit: (args) => listing(String(args.expected), false),
    cron_suspect: () => [[3, "bad line"]],
  });
  view = await render(<CronPage server={server} />);
  await flush();
});

afterEach(() => view.unmount());

describe("cron page", () => {
  it("shows the service, the jobs and the unrecognised lines", () => {
    expect(view.container.textContent).toContain("cron running");
    expect(view.container.textContent).toContain("not enabled at boot");
    expect(byText(view.container, "button", "Enable")).toBeTruthy();
    expect(view.container.textContent).toContain("at boot");
    expect(view.container.textContent).toContain("1 job, 1 enabled");
    expect(view.container.textContent).toContain("1 line in this crontab could not be interpreted and is left untouched.");
  });

  it("asks before disabling and sends the edit with the loaded text", async () => {
    await click(view.container.querySelector('input[aria-label="Disable"]')!);
    expect(backend.sent("cron_edit")).toHaveLength(0);
    expect(document.body.textContent).toContain("Disable this job?");
    await click(byText(document.body, "button", "Disable"));
    await flush();
    expect(backend.sent("cron_edit")).toEqual([
      { id: "s1", target: { kind: "mine" }, expected: "# Backup\n@reboot backup.sh\nbad line\n", edit: { op: "setEnabled", line: 1, enabled: false } },
    ]);
  });

  it("needs a second save for a raw text with a line cron would not understand", async () => {
    await click(byText(view.container, "button", "Edit raw"));
    const area = document.body.querySelector("textarea")!;
    const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
    await act(async () => {
      setter.call(area, "# Backup\n@reboot backup.sh\nbad line\nmore\n");
      area.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await click(byText(document.body, "button", "Save crontab"));
    await flush();
    expect(document.body.textContent).toContain("Line 3: bad line");
    expect(backend.sent("cron_edit")).toHaveLength(0);
    await click(byText(document.body, "button", "Save crontab"));
    await flush();
    expect(backend.sent("cron_edit").map((a) => a.edit)).toEqual([{ op: "raw", text: "# Backup\n@reboot backup.sh\nbad line\nmore\n" }]);
  });
});
