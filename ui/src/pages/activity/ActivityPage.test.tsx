import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { ActivityEntry } from "../../api/activity";
import { byText, click, flush, render, typeInto, type Rendered } from "../../state/render";
import { deferredAnswer, installBackend, type FakeBackend, type Pending } from "../../state/test_backend";
import { ActivityPage } from "./ActivityPage";

const entry = (id: string, kind: ActivityEntry["kind"], server = "web"): ActivityEntry => ({
  id,
  date: "2026-01-01T10:00:00Z",
  server,
  title: `t${id}`,
  detail: "",
  kind,
});

let backend: FakeBackend;
let view: Rendered;

beforeEach(async () => {
  backend = installBackend({
    activity_list: () => [entry("n", "error"), entry("m", "info"), entry("o", "alert", "db")],
    "plugin:dialog|save": () => "/tmp/out.csv",
    activity_export: () => null,
  });
  view = await render(<ActivityPage />);
  await flush();
});

afterEach(() => view.unmount());

const rows = () => [...view.container.querySelectorAll("tbody tr")].map((r) => r.querySelector("td:nth-child(3)")!.textContent!.trim());

describe("activity page", () => {
  it("exports exactly the rows shown, newest first", async () => {
    await click(byText(view.container, "button", "Problems"));
    expect(rows()).toEqual(["tn", "to"]);
    await click(view.container.querySelector("button[aria-label='Export CSV']")!);
    await flush();
    expect(backend.sent("plugin:dialog|save")).toEqual([{ title: "Export activity", defaultPath: "quarn-activity.csv" }]);
    expect(backend.sent("activity_export")).toEqual([{ path: "/tmp/out.csv", ids: ["n", "o"] }]);
  });

  it("with every entry filtered out, disables the export and says so", async () => {
    await typeInto(view.container.querySelector("input[placeholder='Search activity']")!, "nothing like this");
    expect(rows()).toEqual([]);
    expect(view.container.querySelector("button[aria-label='Export CSV']")).toHaveProperty("disabled", true);
    expect(view.container.textContent).toContain("Nothing matches the filter.");
  });

  it("clears after the confirmation and reloads", async () => {
    backend.answers.activity_clear = () => null;
    await click(view.container.querySelector("button[aria-label='Clear the log']")!);
    expect(view.container.textContent).toContain("This removes 3 entries from this computer. Nothing changes on your servers.");
    backend.answers.activity_list = () => [];
    await click(byText(view.container, "button", "Clear"));
    await flush();
    expect(backend.sent("activity_clear")).toHaveLength(1);
    expect(view.container.textContent).toContain("No activity yet");
  });

  it("a refresh answered after the clear does not bring the cleared entries back", async () => {
    const reads: Pending[] = [];
    backend.answers.activity_list = deferredAnswer(reads);
    backend.answers.activity_clear = () => null;
    await click(view.container.querySelector("button[aria-label='Refresh']")!);
    await click(view.container.querySelector("button[aria-label='Clear the log']")!);
    await click(byText(view.container, "button", "Clear"));
    await flush();
    expect(reads).toHaveLength(2);
    reads[1].resolve([]);
    await flush();
    reads[0].resolve([entry("n", "error"), entry("m", "info")]);
    await flush();
    expect(view.container.textContent).toContain("No activity yet");
  });
});
