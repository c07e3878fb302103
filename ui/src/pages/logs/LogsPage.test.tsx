import { act } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { LogEntry, RotationOverview } from "../../api/logs";
import { dispatch } from "../../ipc/bridge";
import { assistantStore } from "../../state/assistant";
import { makeServer } from "../../state/fixtures";
import { byPlaceholder, byText, click, flush, render, typeInto, type Rendered } from "../../state/render";
import { installBackend, type FakeBackend } from "../../state/test_backend";
import { viewStore } from "../../state/view";
import { LogsPage } from "./LogsPage";

const server = makeServer({ id: "s1" });
const entries: LogEntry[] = [
  { time: Date.UTC(2026, 0, 1, 10, 0, 0), level: "info", source: "nginx", message: "started <b>web</b>" },
  { time: Date.UTC(2026, 0, 1, 10, 5, 0), level: "error", source: "quarn-test", message: "disk is full" },
];
const overview: RotationOverview = {
  hasLogrotate: true,
  rules: [{ file: "/etc/logrotate.d/nginx", paths: ["/var/log/nginx/*.log"], frequency: "", rotate: "", compress: true, maxsize: "" }],
  files: [],
  bigFiles: [],
  varLogBytes: 2_500_000,
  journalUsage: "",
  lastRun: "",
};

// The test document lays nothing out: the list's scroll box is given a size, so that its
// virtualised rows are drawn.
const sized = (original: PropertyDescriptor | undefined, size: number): PropertyDescriptor => ({
  configurable: true,
  get(this: Element) {
    return this.classList.contains("log-list") ? size : (original?.get?.call(this) ?? 0);
  },
});
const heightOf = Object.getOwnPropertyDescriptor(Element.prototype, "clientHeight");
const widthOf = Object.getOwnPropertyDescriptor(Element.prototype, "clientWidth");
beforeAll(() => {
  Object.defineProperty(Element.prototype, "clientHeight", sized(heightOf, 600));
  Object.defineProperty(Element.prototype, "clientWidth", sized(widthOf, 800));
});
afterAll(() => {
  if (heightOf) Object.defineProperty(Element.prototype, "clientHeight", heightOf);
  if (widthOf) Object.defineProperty(Element.prototype, "clientWidth", widthOf);
});

let backend: FakeBackend;
let view: Rendered;
const text = () => document.body.textContent ?? "";
const channelOf = (args: Record<string, unknown>) => (args.onEvent as { $channel: number }).$channel;

beforeEach(() => {
  viewStore.set({ devTab: null });
  assistantStore.set({ request: null });
  backend = installBackend({
    logs_sources: () => ({ hasJournal: true, units: ["nginx.service"], files: ["/var/log/dpkg.log"] }),
    logs_read: () => entries,
    logs_follow: () => "follow-1",
    logs_rotation: () => overview,
    logs_rule_text: () => "/srv/app/*.log {\n}\n",
    logs_rule_save: () => null,
  });
});

afterEach(() => view.unmount());

async function openPage() {
  view = await render(<LogsPage server={server} />);
  await flush();
}

describe("log viewer", () => {
  it("reads the journal and shows messages as text, with the search match split out", async () => {
    await openPage();
    expect(backend.sent("logs_read")).toEqual([{ id: "s1", source: { kind: "journal", unit: null }, severity: "all", since: "hour" }]);
    expect(text()).toContain("started <b>web</b>");
    expect(view.container.querySelector(".log-msg b")).toBeNull();
    expect(text()).toContain("2 entries1 errors");
    expect(view.container.querySelector('svg[aria-label="Entries over time"]')).not.toBeNull();
    await typeInto(byPlaceholder(view.container, "Search messages"), "WEB");
    expect(view.container.querySelector(".log-msg mark")!.textContent).toBe("web");
    expect(text()).toContain("1 of 2 entries");
  });

  it("follows after the read, appends entries and stops the stream when unticked", async () => {
    await openPage();
    const follow = byText(view.container, "label", "Follow").querySelector("input")!;
    await click(follow);
    await flush();
    const [args] = backend.sent("logs_follow");
    expect(args.source).toEqual({ kind: "journal", unit: null });
    const more: LogEntry = { time: null, level: "warning", source: "", message: "late line" };
    await act(async () => dispatch({ kind: "channel", channel: channelOf(args), message: { event: "items", data: [more] } }));
    expect(text()).toContain("late line");
    expect(text()).toContain("Following");
    await click(follow);
    await flush();
    expect(backend.sent("stream_stop")).toEqual([{ id: "follow-1" }]);
  });

  it("reads the sources again on Reload when their first read failed, then the entries", async () => {
    let down = true;
    backend.answers.logs_sources = () => {
      if (down) throw { kind: "unreachable", message: "Connection refused" };
      return { hasJournal: true, units: [], files: [] };
    };
    await openPage();
    expect(text()).toContain("Connection refused");
    expect(backend.sent("logs_read")).toEqual([]);
    down = false;
    await click(view.container.querySelector('button[aria-label="Reload"]')!);
    await flush();
    expect(backend.sent("logs_sources")).toHaveLength(2);
    expect(backend.sent("logs_read")).toHaveLength(1);
    expect(text()).not.toContain("Connection refused");
    expect(view.container.querySelector<HTMLSelectElement>('select[aria-label="Log source"]')!.disabled).toBe(false);
    await click(view.container.querySelector('button[aria-label="Reload"]')!);
    await flush();
    expect(backend.sent("logs_read")).toHaveLength(2);
  });

  it("asks the assistant about the visible entries", async () => {
    await openPage();
    await click(view.container.querySelector('button[aria-label="Ask AI about these entries"]')!);
    expect(assistantStore.get().request).toMatchObject({
      serverId: "s1",
      question: "What do these errors mean, and how do I fix them?",
      attachmentTitle: "Log entries (journal)",
      autoSend: false,
    });
    expect(assistantStore.get().request!.attachment).toBe("2026-01-01T10:00:00.000Z INFO nginx: started <b>web</b>\n2026-01-01T10:05:00.000Z ERROR quarn-test: disk is full");
  });
});

describe("rotation panel", () => {
  it("shows the rules with their defaults and refuses a bad name before any call", async () => {
    viewStore.set({ devTab: "rotation" });
    await openPage();
    const row = view.container.querySelector(".rules-table tbody tr")!;
    expect([...row.querySelectorAll("td")].map((td) => td.textContent)).toEqual(["/var/log/nginx/*.log", "default", "–", "yes", "–", "nginx"]);
    expect(text()).not.toContain("Shrink journal…");
    await click(byText(view.container, "button", "New rule"));
    await typeInto(byPlaceholder(document.body, "my-app"), "-app");
    await typeInto(byPlaceholder(document.body, "/srv/app/logs/*.log"), " /srv/app/*.log  /srv/b.log ");
    await click(byText(document.body, "button", "Create"));
    await flush();
    expect(text()).toContain("Name the rule with letters, digits, '.', '_' and '-'.");
    expect(backend.sent("logs_rule_text")).toHaveLength(0);

    await typeInto(byPlaceholder(document.body, "my-app"), "app");
    await typeInto(document.body.querySelector<HTMLInputElement>(".modal input[type=number]")!, "");
    await click(byText(document.body, "button", "Create"));
    await flush();
    expect(backend.sent("logs_rule_text")).toEqual([{ paths: ["/srv/app/*.log", "/srv/b.log"], frequency: "daily", keep: 0, compress: true, maxsize: "", copytruncate: false }]);
    expect(backend.sent("logs_rule_save")).toEqual([{ id: "s1", path: "/etc/logrotate.d/app", text: "/srv/app/*.log {\n}\n", hasLogrotate: true }]);
    expect(backend.sent("logs_rotation")).toHaveLength(2);
  });
});
