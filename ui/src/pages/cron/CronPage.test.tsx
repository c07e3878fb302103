import { language } from "@codemirror/language";
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CronHeader, CronLogEntry, CrontabListing, SystemCron } from "../../api/cron";
import { dispatch } from "../../ipc/bridge";
import { makeServer } from "../../state/fixtures";
import { byText, click, flush, render, type Rendered } from "../../state/render";
import { deferredAnswer, installBackend, type FakeBackend, type Pending } from "../../state/test_backend";
import { viewStore } from "../../state/view";
import { CronPage } from "./CronPage";
import { stubTextLayout, waitForEditor } from "../../test/support";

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

const system: SystemCron = {
  cronD: true,
  files: [],
  periodic: [
    {
      folder: "/etc/cron.daily",
      scripts: [{ path: "/etc/cron.daily/logrotate", name: "logrotate", executable: true, ignoredName: false }],
      expression: "25 6 * * *",
      note: "run by /etc/crontab",
      next: null,
    },
  ],
  timers: [],
};

let backend: FakeBackend;
let view: Rendered;

stubTextLayout();

// The code editor and its colours load on first use, which takes a while on a busy machine.
async function waitFor(what: string, done: () => boolean) {
  const end = Date.now() + 20_000;
  while (!done() && Date.now() < end) await act(() => new Promise((resolve) => setTimeout(resolve, 10)));
  if (!done()) throw new Error(`no ${what}`);
}

async function reopen() {
  view.unmount();
  view = await render(<CronPage server={server} />);
  await flush();
}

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

afterEach(() => {
  view.unmount();
  viewStore.set({ devTab: null });
});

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

  it("edits the raw text in the code editor with shell colours, and needs a second save for a line cron would not understand", async () => {
    await click(byText(view.container, "button", "Edit raw"));
    const editor = await waitForEditor(document, 2000);
    expect(editor.state.doc.toString()).toBe("# Backup\n@reboot backup.sh\nbad line\n");
    // The colours load after the editor, as a part of their own.
    await waitFor("shell syntax", () => editor.state.facet(language)?.name === "shell");
    expect(byText(document.body, "button", "Save crontab").hasAttribute("disabled")).toBe(true);
    await act(async () => editor.dispatch({ changes: { from: editor.state.doc.length, insert: "more\n" } }));
    // Ctrl+S in the editor saves.
    await act(async () => editor.contentDOM.dispatchEvent(new KeyboardEvent("keydown", { key: "s", code: "KeyS", ctrlKey: true, bubbles: true, cancelable: true })));
    await flush();
    expect(backend.sent("cron_suspect")).toEqual([
      { original: "# Backup\n@reboot backup.sh\nbad line\n", text: "# Backup\n@reboot backup.sh\nbad line\nmore\n", target: { kind: "mine" } },
    ]);
    expect(document.body.textContent).toContain("Line 3: bad line");
    expect(backend.sent("cron_edit")).toHaveLength(0);
    await click(byText(document.body, "button", "Save crontab"));
    await flush();
    expect(backend.sent("cron_edit").map((a) => a.edit)).toEqual([{ op: "raw", text: "# Backup\n@reboot backup.sh\nbad line\nmore\n" }]);
  }, 30_000);

  it("opens on the tab the navigation names", async () => {
    backend.answers.cron_system = () => system;
    viewStore.set({ devTab: "system" });
    await reopen();
    expect(view.container.querySelector('[role=radio][aria-checked="true"]')!.textContent).toBe("System jobs");
    expect(backend.sent("cron_system")).toEqual([{ id: "s1" }]);
    expect(view.container.textContent).toContain("/etc/cron.daily");
  });

  it("pauses the 20-second reload while a periodic script is viewed", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    try {
      backend.answers.cron_system = () => system;
      backend.answers.cron_script = () => "#!/bin/sh\nlogrotate /etc/logrotate.conf\n";
      await reopen();
      await click(byText(view.container, "[role=radio]", "System jobs"));
      await flush();
      const reads = () => [backend.sent("cron_header").length, backend.sent("cron_system").length];
      const wait20s = async () => {
        await act(async () => {
          vi.advanceTimersByTime(20_000);
        });
        await flush();
      };
      await click(byText(view.container, "button", "View"));
      await flush();
      expect(document.body.textContent).toContain("logrotate /etc/logrotate.conf");
      const before = reads();
      await wait20s();
      expect(reads()).toEqual(before);
      await click(byText(document.body, ".modal button", "Close"));
      await wait20s();
      expect(reads()).toEqual([before[0] + 1, before[1] + 1]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("says why a follow ended that the user did not stop", async () => {
    backend.answers.cron_log = () => ({ source: "/var/log/syslog", entries: [] });
    backend.answers.cron_log_follow = () => "stream-1";
    await click(byText(view.container, "button", "Run log"));
    await flush();
    const box = () => document.body.querySelector<HTMLInputElement>(".modal input[type=checkbox]")!;
    const ended = () => [...document.body.querySelectorAll(".modal .error-box")].map((e) => e.textContent);
    for (const [end, text] of [
      [{ event: "exit", data: 1, text: "tail: can't open '/var/log/syslog': Permission denied" }, "Follow stopped: tail: can't open '/var/log/syslog': Permission denied"],
      [{ event: "exit", data: 1 }, "Follow stopped: the log reader ended (exit status 1)."],
    ] as const) {
      await click(box());
      await flush();
      expect(box().checked).toBe(true);
      expect(ended()).toEqual([]);
      const sent = backend.sent("cron_log_follow");
      const channel = (sent[sent.length - 1].onEvent as { $channel: number }).$channel;
      await act(async () => dispatch({ kind: "channel", channel, message: end }));
      expect(box().checked).toBe(false);
      expect(ended()).toEqual([text]);
    }
  });

  it("ends a running follow on Reload and keeps the runs it brought while the log was read again", async () => {
    const run = (rawTime: string, command: string): CronLogEntry => ({ time: null, rawTime, user: "alice", command });
    const reads: Pending[] = [];
    backend.answers.cron_log = deferredAnswer(reads);
    backend.answers.cron_log_follow = () => "stream-1";
    backend.answers.stream_stop = () => null;
    await click(byText(view.container, "button", "Run log"));
    await act(async () => reads.shift()!.resolve({ source: "journal", entries: [run("Jan 7 09:00:01", "backup.sh")] }));
    const box = () => document.body.querySelector<HTMLInputElement>(".modal input[type=checkbox]")!;
    await click(box());
    await flush();
    const channel = (backend.sent("cron_log_follow")[0].onEvent as { $channel: number }).$channel;
    const send = (entries: CronLogEntry[]) => act(async () => dispatch({ kind: "channel", channel, message: { event: "items", data: entries } }));
    const rows = () => [...document.body.querySelectorAll(".cron-log tbody tr")].map((r) => r.querySelector("td")!.textContent);
    await send([run("Jan 7 09:01:01", "backup.sh")]);
    expect(rows()).toEqual(["Jan 7 09:01:01", "Jan 7 09:00:01"]);

    await click(document.body.querySelector<HTMLElement>('.modal [aria-label="Reload"]')!);
    expect(backend.sent("stream_stop")).toEqual([{ id: "stream-1" }]);
    expect(box().checked).toBe(false);
    // Runs that were on their way when the stream was stopped; one is in the new read as well.
    await send([run("Jan 7 09:02:01", "backup.sh"), run("Jan 7 09:03:01", "backup.sh")]);
    await act(async () =>
      reads.shift()!.resolve({ source: "journal", entries: [run("Jan 7 09:00:01", "backup.sh"), run("Jan 7 09:01:01", "backup.sh"), run("Jan 7 09:02:01", "backup.sh")] }),
    );
    expect(rows()).toEqual(["Jan 7 09:03:01", "Jan 7 09:02:01", "Jan 7 09:01:01", "Jan 7 09:00:01"]);
  });
});
